#pragma once

#include "ChatRequest.h"
#include "ProviderStream.h"

#include <memory>

namespace tv {

// A provider client: turns one ResolvedRequest into one HTTP request and its answer into a
// stream of events. It never retries. What every client guarantees:
//  - answer text comes only as `delta` events, and a client never emits `status`;
//  - no `usage` event while both counts are zero;
//  - the stream ends normally when the answer is complete or the connection closes without an
//    error event;
//  - a stop ends it with ProviderError::cancelled;
//  - a failure found by the client ends it with a ProviderError (other, http or transient), a
//    failure of the HTTP layer with that layer's NetError, unchanged.
class ProviderClient {
public:
    virtual ~ProviderClient() = default;
    // Starts the call and returns its handle at once; the caller owns it.
    virtual std::unique_ptr<ProviderStream> stream(const ResolvedRequest& request) const = 0;
};

} // namespace tv
