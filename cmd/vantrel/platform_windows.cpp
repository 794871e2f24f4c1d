// The command's system on Windows: the standard streams in binary mode and
// the UTF-16 command line in UTF-8. No console control handler is installed
// (Ctrl-C ends the program as the system ends it) and nothing waits for a key.
// windows.h first: shellapi.h needs its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <memory>

#include "cmd/vantrel/platform.h"

namespace vantrel {
namespace {

struct LocalRelease {
    void operator()(wchar_t** words) const noexcept { ::LocalFree(words); }
};

std::string utf8(const wchar_t* word) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, word, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string converted(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, word, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back();  // the terminating zero
    return converted;
}

}  // namespace

// Lines end with a line feed alone, as on every other system: text mode
// would put a carriage return before each. A fault reports itself by the
// status and never in a dialog box that waits for someone to close it.
void prepareStandardStreams() {
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

// argv holds the command line in the console's code page, which cannot hold
// every character; the UTF-16 command line can, and its UTF-8 is what the
// user typed.
CommandLine::CommandLine(int, char**) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalRelease> words(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!words) {
        return;
    }
    for (int index = 1; index < count; ++index) {
        converted_.push_back(utf8(words.get()[index]));
    }
    words_.assign(converted_.begin(), converted_.end());
}

}  // namespace vantrel
