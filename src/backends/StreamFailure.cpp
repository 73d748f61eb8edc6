/*
 * Reports on a failed stream by asking the ProviderError when the variant holds one and the HTTP
 * layer's NetError otherwise; only a ProviderError can report a context overflow.
 */
#include "StreamFailure.h"

namespace tv {

bool StreamFailure::isCancelled() const {
    if (const ProviderError* e = providerError())
        return e->isCancelled();
    // Without a ProviderError the variant holds a NetError, so this pointer is not null here.
    return netError()->kind == NetErrorKind::cancelled;
}

QString StreamFailure::userText() const {
    if (const ProviderError* e = providerError())
        return e->userText();
    return netError()->text;
}

QString StreamFailure::displayText(Lang lang) const {
    if (const ProviderError* e = providerError())
        return e->displayText(lang);
    return netError()->text;
}

bool StreamFailure::isContextOverflow() const {
    const ProviderError* e = providerError();
    return e && e->isContextOverflow();
}

} // namespace tv
