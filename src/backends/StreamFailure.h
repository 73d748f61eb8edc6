#pragma once

#include "HttpSession.h"
#include "ProviderError.h"

#include <QString>

#include <variant>

namespace tv {

// How a provider stream failed: a ProviderError found by the backend layer itself, or the HTTP
// layer's own error, passed on unchanged so that the engine can judge it by its kind.
class StreamFailure {
public:
    StreamFailure(ProviderError error) : m_value(std::move(error)) {}
    StreamFailure(NetError error) : m_value(std::move(error)) {}

    const ProviderError* providerError() const { return std::get_if<ProviderError>(&m_value); }
    const NetError* netError() const { return std::get_if<NetError>(&m_value); }
    bool isCancelled() const;
    // The text shown to the user: the ProviderError's text, or the HTTP layer's description.
    QString userText() const;
    // The text shown in a pane, in the interface language (ProviderError::displayText).
    QString displayText(Lang lang) const;
    // Whether the service said the request is more than the model can take.
    bool isContextOverflow() const;

    bool operator==(const StreamFailure&) const = default;

private:
    std::variant<ProviderError, NetError> m_value;
};

} // namespace tv
