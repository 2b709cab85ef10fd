// Every sentence the self-update subsystem shows to the person.
#ifndef ORVEL_UPDATE_MESSAGES_H_
#define ORVEL_UPDATE_MESSAGES_H_

#include <string_view>

#include "base/messages.h"

namespace orvel::updates::messages {

// The release manifest and its archive choice.
inline constexpr std::string_view key_invalid = "The compiled update key is invalid.";
// `select` measures the raw document against 2'097'152 bytes before reading any JSON. The check
// job gives the same sentence for a larger announced length.
inline constexpr std::string_view metadata_too_large = "The update metadata is too large.";
// Covers text that is not JSON as well as a wrong number of members: a saved record of "{}" ends
// here.
inline constexpr std::string_view envelope_invalid = "The signed update envelope is invalid.";
// Decided before the signature's encoding, so this is the sentence shown when neither field
// decodes.
inline constexpr std::string_view payload_encoding = "The update payload encoding is invalid.";
// Measured after decoding. A document within its own limit could still carry up to about 1'572'864
// decoded bytes, more than the 1'048'576 allowed.
inline constexpr std::string_view payload_too_large = "The update payload is too large.";
inline constexpr std::string_view signature_encoding = "The update signature encoding is invalid.";
// Means a wrong length only. A signature of the right length that does not fit the payload gets
// the next sentence.
inline constexpr std::string_view signature_invalid = "The update signature is invalid.";
inline constexpr std::string_view signature_unverified = "The update signature could not be verified.";
// The signature was good but the JSON has the wrong shape: a member is missing, has the wrong type
// or is given twice.
inline constexpr std::string_view release_invalid = "The signed release metadata is invalid.";
// Also given for more than `kMaxArchives` entries, not just for a different format or authority.
inline constexpr std::string_view release_unsupported =
    "The signed release format or authority is unsupported.";
// Concerns only entries for the asked platform and architecture that carry a version.
inline constexpr std::string_view archive_invalid =
    "The signed archive name, version, or length is invalid.";
// `Version::parse` returns it for any text it refuses, whether or not that text came from a
// release.
inline constexpr std::string_view version_invalid = "The release version is not a semantic version.";
inline constexpr std::string_view checksum_invalid = "The signed archive checksum is invalid.";
// Two suitable entries newer than the running version have equal precedence.
inline constexpr std::string_view ambiguous = "The release contains ambiguous archives for this device.";

// The jobs.
inline constexpr std::string_view worker_start = "The update worker could not start.";
inline constexpr std::string_view connection = "The secure update connection could not be created.";
// A 302 answer gives this sentence, for the manifest and for the archive alike.
inline constexpr std::string_view not_download =
    "The update server did not return a download. Redirects are not accepted.";
// The value is matched by case: "identity" is accepted, "Identity" and "gzip" are not.
inline constexpr std::string_view encoding = "The update server returned an unsupported content encoding.";
inline constexpr std::string_view unreachable =
    "Orvel could not reach the update server. Check your internet connection, then try again.";
// Stands for a 404 on the manifest; a 404 on the archive has the next sentence.
inline constexpr std::string_view no_release_information =
    "The update server has no release information for Orvel at the moment. Try again later.";
inline constexpr std::string_view no_archive =
    "The update server no longer offers this release's download. Check for updates again.";
// Given before the server is asked for anything.
inline constexpr std::string_view disk_full =
    "There is not enough free disk space for the update. Free some space, then choose Prepare update again.";
// No answer came at all. When the answer starts and then stalls, the sentence is
// `metadata_interrupted`.
inline constexpr std::string_view metadata_download = "The signed update metadata could not be downloaded.";
inline constexpr std::string_view metadata_interrupted = "The update metadata download was interrupted.";
inline constexpr std::string_view archive_download = "The update archive could not be downloaded.";
// Found from the announced length. When none is announced, a body that is too long ends in
// `exceeds` and one too short in `mismatch`.
inline constexpr std::string_view server_length = "The update server length does not match the signed release.";
inline constexpr std::string_view download_interrupted =
    "The update download was interrupted. No partial update was kept.";
// Refuses 0 and anything above `kMaxArchiveBytes` when the download file is created.
inline constexpr std::string_view length_invalid = "The signed archive length is invalid.";
inline constexpr std::string_view temporary = "A private update download could not be created.";
inline constexpr std::string_view exceeds = "The update exceeds its signed length.";
inline constexpr std::string_view write_failed =
    "The update download could not be saved. Check available disk space.";
inline constexpr std::string_view mismatch = "The update checksum or length does not match the signed release.";
inline constexpr std::string_view flush_failed = "The verified update could not be flushed to disk.";
inline constexpr std::string_view publish_failed = "The verified update could not be published.";
inline constexpr std::string_view folder_unavailable = "The private update directory is unavailable.";
inline constexpr std::string_view record_unavailable = "The saved update record is unavailable.";
inline constexpr std::string_view record_unreadable = "The saved update record could not be read.";
inline constexpr std::string_view file_unavailable = "The downloaded update is unavailable.";
// A folder in the record's place gets this sentence too.
inline constexpr std::string_view file_link = "The downloaded update must be a regular file, not a link.";
inline constexpr std::string_view file_open = "The downloaded update could not be opened safely.";
inline constexpr std::string_view file_metadata = "The downloaded update metadata is unavailable.";
inline constexpr std::string_view file_irregular = "The downloaded update is not a regular file.";
// The size alone is wrong; a file of the right size with other content gets `staged_mismatch`.
inline constexpr std::string_view staged_length = "The downloaded update length does not match the signed release.";
inline constexpr std::string_view staged_unreadable = "The downloaded update could not be verified.";
inline constexpr std::string_view staged_longer = "The downloaded update is longer than the signed release.";
inline constexpr std::string_view staged_mismatch =
    "The downloaded update checksum or length does not match the signed release.";
// Comes back as the error of a job whose archive was downloaded or restored and verified, so it
// does not mean that the archive was lost.
inline constexpr std::string_view install_manually =
    "Automatic installation is available only in a writable macOS application bundle. "
    "Install this platform's release manually.";

// The private folder, with the same sentences as the application's own folders.
// The private folder's rules are the file layer's; its sentences too.
inline constexpr std::string_view directory_create = state::messages::kDirectoryCreate;
inline constexpr std::string_view directory_unavailable = state::messages::kDirectoryUnavailable;
inline constexpr std::string_view directory_link = state::messages::kDirectoryLink;
// A folder open to everybody, mode 0777, is refused with this sentence.
inline constexpr std::string_view directory_owner = state::messages::kDirectoryOwner;

// The updater and its commands.
inline constexpr std::string_view command_invalid = "The update command contains invalid or unsupported fields.";
inline constexpr std::string_view check_first = "Check for a compatible newer release before downloading.";
inline constexpr std::string_view wait_for_job = "Wait for the current update operation to finish.";
inline constexpr std::string_view nothing_staged = "There is no staged update to install.";
inline constexpr std::string_view older_release = "The signed release is older than a previously checked update.";
inline constexpr std::string_view archive_changed = "The release archive changed without a newer version.";

}  // namespace orvel::updates::messages

#endif  // ORVEL_UPDATE_MESSAGES_H_
