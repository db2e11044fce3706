#include "platform/library.h"
#include "resources.h"

namespace kestel::fallout {

// Windows keeps the palette where the format expects it: in the DLL's own resources.
ByteView find_resource(int type, int id) { return module_resource(type, id); }

}  // namespace kestel::fallout
