/*
 * Turns each OutputError into a phrase for a message; Root, Folder and Write append the caller's
 * reason to theirs.
 */
#include "files/output_tree.h"

namespace kestel {

std::string output_error_text(OutputError error, const std::string& why) {
  switch (error) {
    case OutputError::None: return {};
    case OutputError::Root: return "the output folder cannot be opened: " + why;
    case OutputError::Name: return "the name has no file part or leads out of the folder";
    case OutputError::Device: return "the name is a Windows device's (NUL, CON, AUX, PRN, COM1 to 9, LPT1 to 9)";
    case OutputError::LinkOnPath: return "a folder on its path is a symbolic link or a file";
    case OutputError::Folder: return "a folder on its path cannot be made: " + why;
    case OutputError::Exists: return "it exists";
    case OutputError::IsFolder: return "it is a folder";
    case OutputError::Protected: return "it is the file being read";
    // The reason is the whole message here, so an empty why gives an empty text.
    case OutputError::Create: return why;
    case OutputError::Write: return "it cannot be written: " + why;
  }
  // Every enumerator returns above; this serves only a value outside them.
  return {};
}

}  // namespace kestel
