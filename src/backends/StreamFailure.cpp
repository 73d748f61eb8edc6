#include "StreamFailure.h"

namespace tv {

bool StreamFailure::isCancelled() const {
    if (const ProviderError* e = providerError())
        return e->isCancelled();
    return netError()->kind == NetErrorKind::cancelled;
}

QString StreamFailure::userText() const {
    if (const ProviderError* e = providerError())
        return e->userText();
    return netError()->text;
}

} // namespace tv
