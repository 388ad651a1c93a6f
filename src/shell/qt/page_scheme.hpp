#pragma once
// Serves the page table to the web views under the scheme "quorvel:". Nothing else is ever loaded in a window.
#include "shell/pages.hpp"

#include <QWebEngineUrlSchemeHandler>

#include <span>

namespace quorvel::shell::qt {

inline constexpr const char* page_scheme = "quorvel";
inline constexpr const char* page_host = "app";

// Declares the scheme to the web engine; before the application object exists.
void register_page_scheme();

class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    PageSchemeHandler(std::span<const pages::PageAsset> table, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::span<const pages::PageAsset> table_;
};

}  // namespace quorvel::shell::qt
