// The check that every looked-up entry point is typed with the system's calling convention. On i686 a call
// through a pointer of another convention leaves the stack off by the callee's arguments, and a caller with a
// frame pointer can survive that unnoticed, so the build itself must refuse such a type. On x86_64 there is one
// convention, and every function pointer type has it.

#include "win32_api.h"

namespace brimvale {
namespace {

static_assert(kIsSystemCall<SetThreadDescriptionFn>);
static_assert(kIsSystemCall<ShellExecuteExWFn>);
static_assert(kIsSystemCall<HRESULT(WINAPI*)(HANDLE, PCWSTR)>);

#if !defined(_WIN64)
static_assert(!kIsSystemCall<HRESULT(__cdecl*)(HANDLE, PCWSTR)>, "a cdecl entry must be refused");
static_assert(!kIsSystemCall<HRESULT(__fastcall*)(HANDLE, PCWSTR)>, "a fastcall entry must be refused");
static_assert(!kIsSystemCall<HRESULT (*)(HANDLE, PCWSTR)>, "an entry without a convention must be refused");
#endif

}  // namespace
}  // namespace brimvale
