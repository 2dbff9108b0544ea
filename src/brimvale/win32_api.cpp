#include "win32_api.h"

namespace brimvale {

Win32Api win32;

}  // namespace brimvale
