#pragma once
// Serves the page table to the web views under the scheme "quorvel:". Nothing else is ever loaded in a window.
#include "shell/pages.hpp"

#include <QWebEngineUrlRequestInterceptor>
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

// Refuses every load of a page that does not come from the page scheme or from the page's own memory (object and
// data addresses): a script, image or fetch of a file or of the network. The page scheme must be local for its own
// pages to reach each other, and a local scheme may otherwise read the doctor's files and run a script that any
// user could leave in a shared folder.
class PageOnlyRequests final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

}  // namespace quorvel::shell::qt
