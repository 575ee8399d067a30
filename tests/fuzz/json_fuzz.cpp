// The JSON readers of the server list, the news page and the LAN replies on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ping.h"
#include "serverlist.h"

// Hands the same bytes to four readers in turn; a result outside its bounds calls abort, which the
// fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Server* list = nullptr;
    int players = 0;
    int count = serverlist_parse(text, (unsigned)size, &list, &players);
    // A count of zero or below skips the checks.
    for (int k = 0; k < count; k++) {
        const Server& s = list[k];
        if (strlen(s.name) > 31 || strlen(s.map) > 20 || strlen(s.game_mode) > 7 ||
            strlen(s.identifier) > 31 || strlen(s.country) > 3 || s.ping != -1)
            abort();
    }
    // Freeing null does nothing, so an input that leaves the list unset needs no special case.
    free(list);

    serverlist_news_parse(text, (unsigned)size, false);  // pictures decoded, never uploaded
    for (const NewsItem* item = &news_first; item; item = item->next)
        if (strlen(item->caption) > 64 || strlen(item->url) > 128)
            abort();
    // The items hang off the global news_first, so they are released before the next input runs in
    // this process.
    serverlist_news_free();

    Server lan;
    // The size test comes first, which also keeps the cast to int in range; lan is read only once
    // the parser accepts.
    if (size <= PING_DATAGRAM_SIZE && ping_parse_lan(text, (int)size, &lan))
        if (strcmp(lan.country, "LAN") != 0 || strlen(lan.name) > 31)
            abort();

    // The decoder gets no length and the input must stay unmodified, so it works on a zero-ended
    // copy.
    std::string copy(text, size);
    if (serverlist_base64_decode(copy.data()) > (int)size)
        abort();
    return 0;
}
