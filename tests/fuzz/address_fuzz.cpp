// The address box's reading of typed text and the address parser, on arbitrary text: whatever
// is accepted is a cgf:// address that parses back to a host without blanks and a port in
// range; whatever is refused comes with a reason.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the box holds a C string: up to the first zero byte
    char address[128];
    const char* why = nullptr;
    if (network_address_from_text(text.c_str(), address, sizeof address, &why)) {
        if (strncmp(address, "cgf://", 6) != 0 || strlen(address) >= sizeof address)
            abort();
        char host[256];
        int port = 0;
        if (!network_parse_address(address, host, sizeof host, &port))
            abort();
        if (host[0] == 0 || strpbrk(host, " \t\r\n;/") || port < 1 || port > 65535)
            abort();
    } else if (!why || !why[0]) {
        abort();
    }
    char host[16];
    int port = 0;
    if (network_parse_address(text.c_str(), host, sizeof host, &port) && strlen(host) >= sizeof host)
        abort();
    return 0;
}
