// kernhalle: the organisation server. Takes no arguments; everything comes
// from the environment (ORG_ADDR, ORG_DATA_DIR, ORG_RELAY_URL, ORG_TLS, ...).
#include <cstdio>

#include "app/kernhalle.hpp"

int main() {
    auto result = veltrano::run_server();
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    return 0;
}
