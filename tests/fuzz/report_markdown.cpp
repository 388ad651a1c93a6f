// A report's markdown as the server writes it, into every form that the paste and the pages use.
#include "core/report/markdown.hpp"
#include "core/report/report_html.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    auto text = fuzzing::as_text(data, size);
    (void)markdown::plain_text(text);
    (void)report_html::report_html(text);
    (void)report_html::open_ended_web(report_html::report_web_html(text));
    (void)report_html::open_ended_web(text);
    (void)report_html::inline_html(text, true);
    (void)report_html::plain_text_html(text);
    (void)report_html::plain_text_web_html(text);
    return 0;
}
