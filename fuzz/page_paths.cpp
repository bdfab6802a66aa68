// The addresses a page asks for: models_relative_path on a request path, app_page_uri on a
// page address, is_app_uri and content_type_for on any text.
//
// Holds: a model path is segments joined by "/", none empty, none starting with ".", none
// holding "\" or NUL; a page address is made only from a relative address and always belongs
// to the program's own origin.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/page_protocol.hpp"
#include "support.hpp"

namespace {

namespace shell = kelvaris::shell;
using kelvaris::fuzz::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto path = shell::models_relative_path(text)) {
        std::string_view rest = *path;
        for (;;) {
            const auto slash = rest.find('/');
            const auto segment = rest.substr(0, slash);
            expect(!segment.empty() && segment.front() != '.', "a model path segment is a plain name");
            expect(
                segment.find('\\') == std::string_view::npos && segment.find('\0') == std::string_view::npos,
                "a model path segment holds no backslash or NUL");
            if (slash == std::string_view::npos) break;
            rest = rest.substr(slash + 1);
        }
    }

    if (const auto uri = shell::app_page_uri(text)) {
        expect(shell::is_app_uri(*uri), "a page address belongs to the program's origin");
        expect(uri->ends_with(text), "a page address ends in the page asked for");
    }
    (void)shell::is_app_uri(text);
    expect(!shell::content_type_for(text).empty(), "every path has a content type");
    return 0;
}
