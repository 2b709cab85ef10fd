// The sentences of the crdt layer.
#ifndef ORVEL_CRDT_MESSAGES_H_
#define ORVEL_CRDT_MESSAGES_H_

#include <string_view>

namespace orvel::crdt::messages {

inline constexpr const char* kChangeHoldsMoreOperationsSize =
    "The change holds more operations than its size allows.";
inline constexpr const char* kChangeHoldsMorePredecessorsSize =
    "The change holds more predecessors than its size allows.";
inline constexpr const char* kColumnHoldsMoreValuesChange =
    "A column holds more values than the change has operations.";
inline constexpr const char* kChangeDependencyListTruncated = "The change's dependency list is truncated.";
inline constexpr const char* kChangeFirstOperationCounterOut =
    "The change's first operation counter is out of range.";
inline constexpr const char* kChangeMessageNotValidUTF = "The change message is not valid UTF-8.";
inline constexpr const char* kChangeActorListTruncated = "The change's actor list is truncated.";
inline constexpr const char* kChangeChunkHoldsCompressedColumn = "A change chunk holds a compressed column.";
inline constexpr const char* kChangeEndsInsideColumnData = "The change ends inside its column data.";
inline constexpr const char* kChangeOperationCountersNotFit =
    "The change's operation counters do not fit in 32 bits.";
inline constexpr const char* kChangeRefersActorNotActor =
    "A change refers to an actor that is not in the actor table.";
inline constexpr const char* kChangesOutOrderActorSequence =
    "The changes are out of order: an actor's sequence numbers do not ascend.";
inline constexpr const char* kActorLaterChangeEndsBefore = "An actor's later change ends before its earlier one.";
inline constexpr const char* kDocumentHoldsTooManyOperations = "The document holds too many operations.";
inline constexpr const char* kOperationIdOutRange = "An operation id is out of range.";
inline constexpr const char* kOperationBelongsNoneDocumentChanges =
    "An operation belongs to none of the document's changes.";
inline constexpr const char* kSuccessorIdOutRange = "A successor id is out of range.";
inline constexpr const char* kChangeHasMoreOperationsLast =
    "A change has more operations than its last operation counter allows.";
inline constexpr const char* kChangeOperationsNotNumberedConsecutively =
    "A change's operations are not numbered consecutively up to its last operation counter.";
inline constexpr const char* kChangesOutOrderChangeDepends =
    "The changes are out of order: a change depends on one that does not come before it.";
inline constexpr const char* kDocumentCorruptChangesNotHash =
    "The document is corrupt: its changes do not hash to its stored heads (mismatching heads).";
inline constexpr const char* kCouldNotStartDecompressing = "Could not start decompressing.";
inline constexpr const char* kCompressedDataInflatesMoreAllowed = "Compressed data inflates to more than allowed.";
inline constexpr const char* kCompressedStreamCorrupt = "A compressed stream is corrupt.";
inline constexpr const char* kCompressedStreamHasTrailingBytes = "A compressed stream has trailing bytes.";
inline constexpr const char* kFileEndsInsideChunkHeader = "The file ends inside a chunk header.";
inline constexpr const char* kDataNotDocumentMagicBytes = "The data is not a document: the magic bytes are wrong.";
inline constexpr const char* kFileEndsInsideChunk = "The file ends inside a chunk.";
inline constexpr const char* kChunkChecksumNotMatchContents = "A chunk's checksum does not match its contents.";
inline constexpr const char* kStringColumnHoldsInvalidUTF = "A string column holds invalid UTF-8.";
inline constexpr const char* kColumnHoldsFewerValuesRows = "A column holds fewer values than its rows need.";
inline constexpr const char* kColumnMetadataTruncated = "The column metadata is truncated.";
inline constexpr const char* kColumnsNotNormalizedOrder = "The columns are not in normalized order.";
inline constexpr const char* kColumnLongerDataHolds = "A column is longer than the data that holds it.";
inline constexpr const char* kDeltaOverflow = "A delta-coded value overflows 64 bits.";
inline constexpr const char* kValueHasExtraBytesBeyond = "A value has extra bytes beyond its number.";
inline constexpr const char* kNullBooleanValueHasRaw = "A null or boolean value has raw bytes.";
inline constexpr const char* kFloatValueNot8Bytes = "A float value is not 8 bytes long.";
inline constexpr const char* kStringValueNotValidUTF = "A string value is not valid UTF-8.";
inline constexpr const char* kValueLongerRawValueColumn = "A value is longer than the raw value column.";
inline constexpr const char* kObjectIdHasActorWithout =
    "An object id has an actor without a counter, or a counter without an actor.";
inline constexpr const char* kOperationRefersActorNotActor =
    "An operation refers to an actor that is not in the actor table.";
inline constexpr const char* kObjectIdCounterOutRange = "An object id's counter is out of range.";
inline constexpr const char* kOperationHasBothMapKey = "An operation has both a map key and an element id.";
inline constexpr const char* kOperationHasNoKey = "An operation has no key.";
inline constexpr const char* kElementIdCounterOutRange = "An element id's counter is out of range.";
inline constexpr const char* kHeadSequenceHasActor = "The head of a sequence has an actor.";
inline constexpr const char* kElementIdHasCounterWithout = "An element id has a counter without an actor.";
inline constexpr const char* kOperationHasNoAction = "An operation has no action.";
inline constexpr const char* kOperationIdMissingActorCounter = "An operation id is missing its actor or counter.";
inline constexpr const char* kOperationCounterRange =
    "An operation counter is out of range (it must fit in 32 bits).";
inline constexpr const char* kActorIdLength = "An actor id must be 1 to 82 bytes long.";
inline constexpr const char* kTwoDifferentChangesHaveSame =
    "Two different changes have the same author and sequence number.";
inline constexpr const char* kChangeHasNoAuthor = "A change has no author.";
inline constexpr const char* kChangeHasOperationCounterNot =
    "A change has an operation counter that does not fit in 32 bits.";
inline constexpr const char* kChangeRefersActorNotList = "A change refers to an actor that it does not list.";
inline constexpr const char* kChangeHasNoValidSequence = "A change has no valid sequence number.";
inline constexpr const char* kDocumentStoresDeleteOperation = "The document stores a delete operation.";
inline constexpr const char* kChangeNotCanonicalEncodingSo =
    "A change is not in its canonical encoding, so it could not be saved again.";
inline constexpr const char* kDocumentEndsInsideColumnData = "The document ends inside its column data.";
inline constexpr const char* kDocumentHoldsMoreChangesSize = "The document holds more changes than its size allows.";
inline constexpr const char* kChangeLastOperationCounterOut =
    "A change's last operation counter is out of range (it must fit in 32 bits).";
inline constexpr const char* kChangeHasNoTime = "A change has no time.";
inline constexpr const char* kChangeHasMoreDependenciesThere =
    "A change has more dependencies than there are earlier changes.";
inline constexpr const char* kDocumentHoldsMoreDependenciesSize =
    "The document holds more dependencies than its size allows.";
inline constexpr const char* kChangeExtraBytesNotStored = "A change's extra bytes are not stored as bytes.";
inline constexpr const char* kChangeColumnHoldsMoreValues =
    "A change column holds more values than the document has changes.";
inline constexpr const char* kDocumentActorTableTruncated = "The document's actor table is truncated.";
inline constexpr const char* kDocumentActorTableNotSorted = "The document's actor table is not sorted and unique.";
inline constexpr const char* kDocumentHeadsTruncated = "The document's heads are truncated.";
inline constexpr const char* kDocumentHoldsMoreOperationsSize =
    "The document holds more operations than its size allows.";
inline constexpr const char* kDocumentHoldsMoreSuccessorsSize =
    "The document holds more successors than its size allows.";
inline constexpr const char* kOperationColumnHoldsMoreValues =
    "An operation column holds more values than the document has operations.";
inline constexpr const char* kHeadIndexBeyondLastChange = "A head index is beyond the last change.";
inline constexpr const char* kDocumentChunkHasBytesAfter = "The document chunk has bytes after its head indexes.";
inline constexpr const char* kTransactionOpen = "Commit or roll back the open transaction first.";
inline constexpr const char* kDocumentHasRunOutOperation = "The document has run out of operation ids.";
inline constexpr const char* kDataEndsMiddleValue = "The data ends in the middle of a value.";
inline constexpr const char* kLEB128NumberNotShortestForm = "A LEB128 number is not in its shortest form.";
inline constexpr const char* kLeb128Overflow = "A LEB128 number does not fit in 64 bits.";
inline constexpr const char* kNumberMustFit32Bits = "A number that must fit in 32 bits is larger.";
inline constexpr const char* kOperationAppliedTwice = "An operation was applied twice.";
inline constexpr const char* kChangeRefersObjectNotExist = "A change refers to an object that does not exist.";
inline constexpr const char* kChangeHasDeleteRemovesNothing = "A change has a delete that removes nothing.";
inline constexpr const char* kChangeListsOperationPredecessorsOut =
    "A change lists an operation's predecessors out of order.";
inline constexpr const char* kChangeUsesMapKeyList = "A change uses a map key in a list.";
inline constexpr const char* kChangeOverwritesOperationNotExist =
    "A change overwrites an operation that does not exist.";
inline constexpr const char* kChangeUsesListPositionMap = "A change uses a list position in a map.";
inline constexpr const char* kChangeRefersListElementNot = "A change refers to a list element that does not exist.";
inline constexpr const char* kChangeInsertsPredecessors = "A change inserts with predecessors.";
inline constexpr const char* kObjectCreatedTwice = "An object was created twice.";
inline constexpr const char* kDocumentRefersObjectNotExist = "The document refers to an object that does not exist.";
inline constexpr const char* kDocumentUsesMapKeyList = "The document uses a map key in a list.";
inline constexpr const char* kDocumentUsesListPositionMap = "The document uses a list position in a map.";
inline constexpr const char* kDocumentHasMarkEndsBefore = "The document has a mark that ends before it begins.";
inline constexpr const char* kDocumentRefersListElementNot =
    "The document refers to a list element that does not exist.";
inline constexpr const char* kDocumentCreatesObjectTwice = "The document creates an object twice.";
inline constexpr const char* kTextNotValidUTF8 = "The text is not valid UTF-8.";
inline constexpr const char* kTransactionClosed = "The transaction is closed.";
inline constexpr const char* kObjectNotExist = "The object does not exist.";
inline constexpr const char* kObjectNotMap = "The object is not a map.";
inline constexpr const char* kObjectNotList = "The object is not a list.";
inline constexpr const char* kListIndexOutRange = "The list index is out of range.";
inline constexpr const char* kValueNotCounter = "The value is not a counter.";
inline constexpr const char* kObjectNotText = "The object is not a text.";
inline constexpr const char* kTextRangeOutRange = "The text range is out of range.";
inline constexpr const char* kHexadecimalTextMustHaveEven = "Hexadecimal text must have an even number of digits.";
inline constexpr const char* kHexadecimalTextMayOnlyHold = "Hexadecimal text may only hold the digits 0-9 and a-f.";
inline constexpr std::string_view kChangeHashForm = "A change hash is 64 lowercase hexadecimal digits.";

}  // namespace orvel::crdt::messages

#endif  // ORVEL_CRDT_MESSAGES_H_
