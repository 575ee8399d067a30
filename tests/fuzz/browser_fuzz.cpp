// The browser's two readers on arbitrary bytes: the favourites/history file and the list
// service's full document. Whatever arrives, every entry read is a server address with text
// that fits its fields, and the details stay within their bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browser.h"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = [] {
        log_set_quiet(true);
        char dir[] = "/tmp/cragfire-browser-fuzz.XXXXXX";
        if (!mkdtemp(dir))
            abort();
        return std::string(dir) + "/favourites.txt";
    }();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    for (const BrowserEntry& e : browser_entries_load(path.c_str(), BROWSER_HISTORY_MAX)) {
        if (strncmp(e.identifier, "cgf://", 6) != 0 || memchr(e.name, 0, sizeof e.name) == nullptr)
            abort();
        for (const char* c = e.name; *c; c++)
            if ((unsigned char)*c < 32)
                abort();  // a name never breaks a line of the file it is written back to
    }
    remove(path.c_str());
    remove((path + ".damaged").c_str());

    Browser b{};
    int count = browser_details_parse(&b, reinterpret_cast<const char*>(data), (unsigned)size);
    if (count >= 0 && (size_t)count != b.details.size())
        abort();
    for (const BrowserDetails& d : b.details)
        if (d.player_count < 0 || d.player_count > BROWSER_DETAILS_PLAYERS_MAX || !d.identifier[0])
            abort();
    return 0;
}
