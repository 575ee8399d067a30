// The list service's reader of registration bodies on arbitrary bytes, and the whole
// registration path behind it: whatever arrives, every accepted field is within its bounds and
// nothing is listed without the port's token (which no input can know).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "list_registry.h"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (log_set_quiet(true), true);
    (void)quiet;
    // A registry of its own per input: a token issued for an earlier input is not one this input
    // could have received (the fuzzer would otherwise copy it out of the comparisons it watches).
    ListConfig config;
    config.allow_private = true;
    config.registrations_per_minute = 1 << 30;
    std::unique_ptr<ListRegistry> registry = list_registry_create(config, false);
    const char* text = reinterpret_cast<const char*>(data);
    for (bool need_info : {false, true}) {
        ListRegistration reg;
        std::string error;
        if (!list_registration_parse(text, size, need_info, &reg, &error)) {
            if (error.empty())
                abort();  // every refusal says why
            continue;
        }
        const ListInfo& i = reg.info;
        if (reg.port < 1 || reg.port > 65535 || reg.secret.size() < LIST_SECRET_MIN ||
            reg.secret.size() > LIST_SECRET_MAX || reg.tokens.size() > LIST_TOKENS_MAX)
            abort();
        if (need_info && (i.name.size() > LIST_NAME_MAX || i.map.size() > LIST_MAP_MAX ||
                          i.game_mode.size() > LIST_MODE_MAX || i.version.size() > LIST_VERSION_MAX ||
                          i.players_current < 0 || i.players_current > i.players_max ||
                          i.players_max > LIST_PLAYERS_MAX || i.protocols.size() > LIST_PROTOCOLS_MAX ||
                          i.players.size() > static_cast<size_t>(i.players_max)))
            abort();
        for (const ListPlayer& p : i.players)
            if (p.name.size() > LIST_PLAYER_NAME_MAX)
                abort();
    }
    // Sent twice, as a server retrying would: the second carries no token the first was sent.
    for (int attempt = 0; attempt < 2; attempt++) {
        ListAnswer a = list_register(registry.get(), "127.0.0.1", std::string(text, size));
        if (a.status == 200 || a.body.empty())
            abort();
    }
    if (list_document(registry.get(), false) != "[]")
        abort();
    return 0;
}
