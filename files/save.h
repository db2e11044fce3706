// Saving files the user named, written once for every platform over the folder seam: a save
// never destroys the old file when it fails, and a new file appears only whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestel {

// Synced: the new file reaches the disk before it is renamed into place, so that a crash leaves
// the old file or the new one. Unsynced skips that for outputs that can be made again, where
// the sync would cost more than the writing; a reader still never sees a partial file.
enum class Durability { Synced, Unsynced };

// Saves a file the user named: the new content is written to a scratch file beside the target
// and renamed over it only when every byte was written, so a failed save leaves the old file as
// it was. The scratch file is unnamed until complete where the file system allows (nothing
// remains after a kill) and otherwise created exclusively under an unpredictable name; neither
// follows a link planted beside the target.
// - A symbolic link as target is followed: the file it points to is replaced, the link stays.
//   A link to nothing is refused, as is a target that is no regular file (a folder, a FIFO, a
//   device): replacing those would turn them into plain files.
// - A replaced file keeps its mode. Its other hard links, if any, keep the old content.
// - A writable file in a folder that cannot be written is rewritten in place; its old bytes are
//   put back when the write fails.
bool write_file_replacing(const std::string& path, const void* data, size_t size,
                          Durability durability = Durability::Synced);
// The same, telling why it failed: the new file could not be created, not be written in full
// and put in place, or the target is not a regular file.
enum class ReplaceError { None, Create, Write, NotRegular };
ReplaceError replace_file(const std::string& path, const void* data, size_t size,
                          Durability durability = Durability::Synced);
// The same for content that lies in several places, written piece after piece without being
// copied into one block first (an archive's directory and its members' bytes).
struct SavePiece {
  const void* data;
  size_t size;
};
ReplaceError replace_file(const std::string& path, const std::vector<SavePiece>& pieces,
                          Durability durability = Durability::Synced);
// A short text for a failure, to follow the path in a message.
const char* replace_error_text(ReplaceError error);
// Writes a file that does not exist yet so that the name appears only with the whole file.
// False, with nothing left behind, when path exists (a link there is not followed) or the file
// cannot be made.
bool write_new_file(const std::string& path, const void* data, size_t size,
                    Durability durability = Durability::Synced);

}  // namespace kestel
