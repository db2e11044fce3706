// Data compiled into the plug-in, looked up by type and number like a module's resources.
#pragma once

#include "platform/bytes.h"

namespace kestel::fallout {

constexpr int kPaletteResourceType = 256;
constexpr int kPaletteResourceId = 100;

// The bytes of the resource, or an empty view when the plug-in holds no such resource.
ByteView find_resource(int type, int id);

}  // namespace kestel::fallout
