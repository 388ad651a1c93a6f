#include "shell/qt/page_scheme.hpp"

#include "base/log.hpp"
#include "base/startup_trace.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace quorvel::shell::qt {

namespace {

constexpr std::string_view log_target = "quorvel_agent::shell";

}  // namespace

void register_page_scheme() {
    QWebEngineUrlScheme scheme(page_scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so that pages get the interfaces reserved to secure contexts; local, so that no remote page can
    // load or frame them.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

PageSchemeHandler::PageSchemeHandler(std::span<const pages::PageAsset> table, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QByteArray path = job->requestUrl().path(QUrl::FullyEncoded).toUtf8();
    auto page = pages::resolve(table_, std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
    if (!page) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer: the web engine reads it after this returns.
    auto* buffer = new QBuffer(job);
    buffer->setData(page->bytes.data(), static_cast<qsizetype>(page->bytes.size()));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(page->content_type), buffer);
    if (startup_trace::enabled()) startup_trace::mark("served " + page->path);
}

void PageOnlyRequests::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const auto scheme = info.requestUrl().scheme();
    if (scheme == QLatin1String(page_scheme) || scheme == QLatin1String("blob") || scheme == QLatin1String("data"))
        return;
    // The scheme alone: a file's path or an address can hold a patient's name.
    log::warn(log_target, "load refused: a {} address", scheme.toStdString());
    info.block(true);
}

}  // namespace quorvel::shell::qt
