// Which database holds the score server's runs (see scored_store.h).
#include "server/scored_store.h"

#include "server/scored_pg.h"

namespace {

// A text shorter than the prefix compares unequal, so it needs no length check first.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Drops the value of every password=... parameter of the URI's query.
std::string WithoutPasswordParameter(const std::string& uri) {
    const size_t query = uri.find('?');
    if (query == std::string::npos) return uri;
    std::string shown = uri.substr(0, query + 1);
    size_t at = query + 1;
    bool first = true;
    // The bound includes uri.size() so that an empty last parameter is kept: "?a=1&" comes out
    // unchanged. After the last pair, at is size + 1 and the loop ends.
    while (at <= uri.size()) {
        size_t end = uri.find('&', at);
        if (end == std::string::npos) end = uri.size();
        const std::string pair = uri.substr(at, end - at);
        if (!first) shown += '&';
        first = false;
        shown += StartsWith(pair, "password=") ? "password=***" : pair;
        at = end + 1;
    }
    return shown;
}

}  // namespace

bool ScoredStore_IsPostgresUri(const std::string& target) {
    return StartsWith(target, "postgresql://") || StartsWith(target, "postgres://");
}

std::string ScoredStore_ShownTarget(const std::string& target) {
    if (!ScoredStore_IsPostgresUri(target)) return target;
    const size_t authority = target.find("://") + 3;
    // The user part ends at the last '@' before the path or the query.
    const size_t authorityEnd = target.find_first_of("/?", authority);
    const std::string hostPart =
        target.substr(authority, authorityEnd == std::string::npos ? std::string::npos
                                                                   : authorityEnd - authority);
    // Taking the last '@' and, below, the first ':' of the user part hides a password that
    // contains either character: "u:p@q:r@db" is shown as "u:***@db". A user without a colon is
    // shown whole.
    const size_t at = hostPart.rfind('@');
    std::string shown = target.substr(0, authority);
    if (at != std::string::npos) {
        const std::string user = hostPart.substr(0, at);
        const size_t colon = user.find(':');
        shown += colon == std::string::npos ? user : user.substr(0, colon) + ":***";
        shown += hostPart.substr(at);
    } else {
        shown += hostPart;
    }
    if (authorityEnd != std::string::npos) shown += target.substr(authorityEnd);
    // Runs on the rebuilt text, so a password in the user part and one in the query are both
    // replaced.
    return WithoutPasswordParameter(shown);
}

// The caller owns the store returned. When Open refuses, the local unique_ptr destroys the store
// that failed to open, and Open has been given *error to fill.
std::unique_ptr<ScoredStore> ScoredStore_Open(const std::string& target,
                                              const ScoredRekeyFunction& rekey, ScoredLog* log,
                                              std::string* error) {
    if (ScoredStore_IsPostgresUri(target)) {
        std::unique_ptr<ScoredPgStore> store(new ScoredPgStore());
        store->SetLog(log);
        if (!store->Open(target, error, rekey)) return nullptr;
        // The pointer changes type to the common base here, so callers use either database through
        // ScoredStore alone.
        return std::unique_ptr<ScoredStore>(std::move(store));
    }
    std::unique_ptr<ScoredDb> db(new ScoredDb());
    db->SetLog(log);
    if (!db->Open(target, error, rekey)) return nullptr;
    return std::unique_ptr<ScoredStore>(std::move(db));
}
