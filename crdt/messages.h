// The sentences of the crdt layer.
#ifndef ORVEL_CRDT_MESSAGES_H_
#define ORVEL_CRDT_MESSAGES_H_

#include <string_view>

namespace orvel::crdt::messages {

// A count measured against the size of the data that holds it, not against a fixed maximum. The
// document has its own sentences of this kind for changes, dependencies, operations and
// successors.
inline constexpr std::string_view kChangeOpsExceedItsSize =
    "The change holds more operations than its size allows.";
inline constexpr std::string_view kChangePredsExceedItsSize =
    "The change holds more predecessors than its size allows.";
// Here the bound is the number of operations, not a size: four values in a change of three
// operations are one too many. kColumnTooShort is the opposite case.
inline constexpr std::string_view kColumnExceedsChangeOps =
    "A column holds more values than the change has operations.";
inline constexpr std::string_view kChangeDependencyListTruncated = "The change's dependency list is truncated.";
inline constexpr std::string_view kChangeStartOpOutOfRange =
    "The change's first operation counter is out of range.";
inline constexpr std::string_view kChangeMessageNotUtf8 = "The change message is not valid UTF-8.";
inline constexpr std::string_view kChangeActorListTruncated = "The change's actor list is truncated.";
inline constexpr std::string_view kChangeChunkHoldsCompressedColumn = "A change chunk holds a compressed column.";
inline constexpr std::string_view kChangeEndsInsideColumnData = "The change ends inside its column data.";
// An Id keeps its counter in 32 bits and packs it above the 32-bit actor index, so 4294967295 is
// the largest counter it can hold.
inline constexpr std::string_view kChangeOpCountersOver32Bits =
    "The change's operation counters do not fit in 32 bits.";
inline constexpr std::string_view kChangeActorNotInTable =
    "A change refers to an actor that is not in the actor table.";
// Sequence numbers belong to one actor: its numbers 1, 2, 2 do not ascend, whatever the changes of
// other actors between them carry.
inline constexpr std::string_view kActorSequenceNotAscending =
    "The changes are out of order: an actor's sequence numbers do not ascend.";
// About operation counters instead of sequence numbers: an actor's earlier change ending at
// counter 9 and its later one at 7 is such a case.
inline constexpr std::string_view kActorChangesOverlap = "An actor's later change ends before its earlier one.";
inline constexpr std::string_view kDocumentHoldsTooManyOperations = "The document holds too many operations.";
inline constexpr std::string_view kOpIdOutOfRange = "An operation id is out of range.";
// A document keeps op rows apart from change rows, and an Op holds no reference to its change, so
// an op can turn up that fits none.
inline constexpr std::string_view kOpOutsideEveryChange =
    "An operation belongs to none of the document's changes.";
inline constexpr std::string_view kSuccessorIdOutOfRange = "A successor id is out of range.";
// Counter 0 is kept for the root object and sequence heads, so a change whose last counter is 5
// has room for five operations at most.
inline constexpr std::string_view kChangeOpsExceedLastCounter =
    "A change has more operations than its last operation counter allows.";
// Three operations with last counter 9 must be 7, 8 and 9; 6, 8 and 9 leave a gap.
inline constexpr std::string_view kChangeOpsNotConsecutive =
    "A change's operations are not numbered consecutively up to its last operation counter.";
// Order matters because OpSet::apply() takes operations in causal order.
inline constexpr std::string_view kDependencyComesLater =
    "The changes are out of order: a change depends on one that does not come before it.";
// Not the same as kChunkChecksumMismatch, which compares a chunk with its own checksum. This one
// compares the hashes of the changes with the stored heads, so data can pass the one and fail the
// other.
inline constexpr std::string_view kHeadsMismatch =
    "The document is corrupt: its changes do not hash to its stored heads (mismatching heads).";
inline constexpr std::string_view kInflateStart = "Could not start decompressing.";
// The limit is on the output, since a short compressed stream can inflate to a great many bytes.
inline constexpr std::string_view kInflateTooLarge = "Compressed data inflates to more than allowed.";
inline constexpr std::string_view kCompressedStreamCorrupt = "A compressed stream is corrupt.";
inline constexpr std::string_view kCompressedStreamHasTrailingBytes = "A compressed stream has trailing bytes.";
inline constexpr std::string_view kFileEndsInsideChunkHeader = "The file ends inside a chunk header.";
inline constexpr std::string_view kMagicBytesWrong = "The data is not a document: the magic bytes are wrong.";
inline constexpr std::string_view kFileEndsInsideChunk = "The file ends inside a chunk.";
inline constexpr std::string_view kChunkChecksumMismatch = "A chunk's checksum does not match its contents.";
inline constexpr std::string_view kStringColumnNotUtf8 = "A string column holds invalid UTF-8.";
inline constexpr std::string_view kColumnTooShort = "A column holds fewer values than its rows need.";
inline constexpr std::string_view kColumnMetadataTruncated = "The column metadata is truncated.";
inline constexpr std::string_view kColumnsUnordered = "The columns are not in normalized order.";
inline constexpr std::string_view kColumnOverrunsData = "A column is longer than the data that holds it.";
// Each delta may fit in 64 bits while the running sum of them does not.
inline constexpr std::string_view kDeltaOverflow = "A delta-coded value overflows 64 bits.";
// A value's length comes from its metadata word, while a LEB128 number marks its own end, so the
// two can disagree: length 2 over a number that ends after one byte leaves one over.
inline constexpr std::string_view kValueExtraBytes = "A value has extra bytes beyond its number.";
// Such a value must have length 0, which means that its metadata word shifted right by four is 0.
inline constexpr std::string_view kNullOrBooleanWithBytes = "A null or boolean value has raw bytes.";
inline constexpr std::string_view kFloatNotEightBytes = "A float value is not 8 bytes long.";
inline constexpr std::string_view kStringValueNotUtf8 = "A string value is not valid UTF-8.";
inline constexpr std::string_view kValueOverrunsRawColumn = "A value is longer than the raw value column.";
inline constexpr std::string_view kObjectIdHalfMissing =
    "An object id has an actor without a counter, or a counter without an actor.";
inline constexpr std::string_view kOpActorNotInTable =
    "An operation refers to an actor that is not in the actor table.";
inline constexpr std::string_view kObjectCounterOutOfRange = "An object id's counter is out of range.";
// A map op is placed by its key and a sequence op by its element, so an op needs exactly one of
// them. This is for both, the next sentence for neither.
inline constexpr std::string_view kOpHasKeyAndElement = "An operation has both a map key and an element id.";
inline constexpr std::string_view kOperationHasNoKey = "An operation has no key.";
inline constexpr std::string_view kElementCounterOutOfRange = "An element id's counter is out of range.";
// Counter 0 in an element id means the head, which is no inserted element and so has no actor.
// kElementCounterWithoutActor is the reverse: a real counter with no actor.
inline constexpr std::string_view kSequenceHeadHasActor = "The head of a sequence has an actor.";
inline constexpr std::string_view kElementCounterWithoutActor = "An element id has a counter without an actor.";
inline constexpr std::string_view kOperationHasNoAction = "An operation has no action.";
inline constexpr std::string_view kOpIdIncomplete = "An operation id is missing its actor or counter.";
inline constexpr std::string_view kOpCounterOver32Bits =
    "An operation counter is out of range (it must fit in 32 bits).";
// Both ends count: an empty id is refused as well as one of 83 bytes.
inline constexpr std::string_view kActorIdLength = "An actor id must be 1 to 82 bytes long.";
// Author and sequence number together identify one change. The same change met again is not meant,
// as the sentence speaks of different ones.
inline constexpr std::string_view kDuplicateAuthorSequence =
    "Two different changes have the same author and sequence number.";
inline constexpr std::string_view kChangeHasNoAuthor = "A change has no author.";
inline constexpr std::string_view kChangeCounterOver32Bits =
    "A change has an operation counter that does not fit in 32 bits.";
inline constexpr std::string_view kChangeActorUnlisted = "A change refers to an actor that it does not list.";
inline constexpr std::string_view kChangeSequenceInvalid = "A change has no valid sequence number.";
// Stored rows list their successors, so a delete appears there, as an id that succeeded the ops it
// removed, and not as a row.
inline constexpr std::string_view kDocumentStoresDelete = "The document stores a delete operation.";
// The same content in another encoding would be saved as other bytes, and a change's hash would no
// longer match.
inline constexpr std::string_view kChangeNotCanonical =
    "A change is not in its canonical encoding, so it could not be saved again.";
inline constexpr std::string_view kDocumentEndsInsideColumnData = "The document ends inside its column data.";
inline constexpr std::string_view kDocumentChangesExceedSize = "The document holds more changes than its size allows.";
inline constexpr std::string_view kChangeLastCounterOver32Bits =
    "A change's last operation counter is out of range (it must fit in 32 bits).";
inline constexpr std::string_view kChangeHasNoTime = "A change has no time.";
// The third change has two before it, so it can name two dependencies at most.
inline constexpr std::string_view kChangeDependsOnTooMany =
    "A change has more dependencies than there are earlier changes.";
inline constexpr std::string_view kDocumentDepsExceedSize =
    "The document holds more dependencies than its size allows.";
inline constexpr std::string_view kChangeExtraNotBytes = "A change's extra bytes are not stored as bytes.";
inline constexpr std::string_view kChangeColumnExceedsChanges =
    "A change column holds more values than the document has changes.";
inline constexpr std::string_view kDocumentActorTableTruncated = "The document's actor table is truncated.";
// One sentence for two conditions: a repeated actor fails just as a swapped pair does.
inline constexpr std::string_view kDocumentActorsUnsorted = "The document's actor table is not sorted and unique.";
inline constexpr std::string_view kDocumentHeadsTruncated = "The document's heads are truncated.";
inline constexpr std::string_view kDocumentOpsExceedSize =
    "The document holds more operations than its size allows.";
inline constexpr std::string_view kDocumentSuccessorsExceedSize =
    "The document holds more successors than its size allows.";
inline constexpr std::string_view kOpColumnExceedsOps =
    "An operation column holds more values than the document has operations.";
inline constexpr std::string_view kHeadIndexOutOfRange = "A head index is beyond the last change.";
inline constexpr std::string_view kDocumentTrailingBytes = "The document chunk has bytes after its head indexes.";
inline constexpr std::string_view kTransactionOpen = "Commit or roll back the open transaction first.";
// Counters are 32 bits wide, so the supply of ids is finite.
inline constexpr std::string_view kOpIdsExhausted = "The document has run out of operation ids.";
// ByteReader gives this when the bytes run out, be it inside a LEB128 number, at a single byte or
// in a run of a given length.
inline constexpr std::string_view kValueTruncated = "The data ends in the middle of a value.";
// 80 00 spells zero in two bytes where 00 is enough. Allowing one spelling per number keeps equal
// values equal as bytes.
inline constexpr std::string_view kLeb128NotShortest = "A LEB128 number is not in its shortest form.";
// Found at the tenth byte: nine bytes carry 63 bits, which leaves room for one more.
inline constexpr std::string_view kLeb128Overflow = "A LEB128 number does not fit in 64 bits.";
// ByteReader::u32() gives this for a number that is well formed but too large; 4294967296 is the
// smallest one refused.
inline constexpr std::string_view kNumberOver32Bits = "A number that must fit in 32 bits is larger.";
inline constexpr std::string_view kOperationAppliedTwice = "An operation was applied twice.";
inline constexpr std::string_view kChangeObjectMissing = "A change refers to an object that does not exist.";
inline constexpr std::string_view kChangeDeletesNothing = "A change has a delete that removes nothing.";
// Ids compare by counter first and by actor bytes only on a tie, so counter 4 of any actor comes
// before counter 5 of any other.
inline constexpr std::string_view kChangePredsUnordered =
    "A change lists an operation's predecessors out of order.";
inline constexpr std::string_view kChangeMapKeyInList = "A change uses a map key in a list.";
inline constexpr std::string_view kChangeOverwritesMissingOp =
    "A change overwrites an operation that does not exist.";
inline constexpr std::string_view kChangeListPositionInMap = "A change uses a list position in a map.";
inline constexpr std::string_view kChangeElementMissing = "A change refers to a list element that does not exist.";
// An insert makes a new element, so there is no earlier operation for it to overwrite.
inline constexpr std::string_view kChangeInsertWithPreds = "A change inserts with predecessors.";
inline constexpr std::string_view kObjectCreatedTwice = "An object was created twice.";
// From here to kDocumentCreatesObjectTwice the document is at fault; most of these mirror a
// sentence above about a change, and the wording tells the two apart.
inline constexpr std::string_view kDocumentObjectMissing = "The document refers to an object that does not exist.";
inline constexpr std::string_view kDocumentMapKeyInList = "The document uses a map key in a list.";
inline constexpr std::string_view kDocumentListPositionInMap = "The document uses a list position in a map.";
inline constexpr std::string_view kDocumentMarkEndsBeforeStart = "The document has a mark that ends before it begins.";
inline constexpr std::string_view kDocumentElementMissing =
    "The document refers to a list element that does not exist.";
inline constexpr std::string_view kDocumentCreatesObjectTwice = "The document creates an object twice.";
inline constexpr std::string_view kTextNotValidUTF8 = "The text is not valid UTF-8.";
inline constexpr std::string_view kTransactionClosed = "The transaction is closed.";
// Names neither a change nor a document, unlike kChangeObjectMissing and kDocumentObjectMissing.
inline constexpr std::string_view kObjectNotExist = "The object does not exist.";
inline constexpr std::string_view kObjectNotMap = "The object is not a map.";
inline constexpr std::string_view kObjectNotList = "The object is not a list.";
inline constexpr std::string_view kListIndexOutOfRange = "The list index is out of range.";
// A counter has a type code of its own in the value metadata, so a plain integer is not one.
inline constexpr std::string_view kValueNotCounter = "The value is not a counter.";
inline constexpr std::string_view kObjectNotText = "The object is not a text.";
inline constexpr std::string_view kTextRangeOutOfRange = "The text range is out of range.";
// Two digits make one byte, so "abc" would leave half a byte over.
inline constexpr std::string_view kHexOddLength = "Hexadecimal text must have an even number of digits.";
// Uppercase is refused too: "ab" is fine, "AB" is not.
inline constexpr std::string_view kHexNotLowercaseDigit = "Hexadecimal text may only hold the digits 0-9 and a-f.";
// At two digits per byte, 64 digits are 32 bytes.
inline constexpr std::string_view kChangeHashForm = "A change hash is 64 lowercase hexadecimal digits.";

}  // namespace orvel::crdt::messages

#endif  // ORVEL_CRDT_MESSAGES_H_
