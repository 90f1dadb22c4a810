/*
 * Gives the program its own definitions of the libcoap and miniupnpc functions it calls, each
 * forwarding to the library's function through a shared LibraryTable. The table is built once, by
 * load() or by the first forwarded call, from the same list that makes the ids of Call. The
 * forwarders add no checks and keep no state, so the libraries' own rules on order and ownership
 * hold for callers unchanged.
 */
#include "app/program/device_network_libraries.h"

#include <coap3/coap.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include "app/program/library_table.h"

namespace {

// The libraries by the names the build linked against (the build reads them
// from the libraries it links: the headers give only versions).
enum Library { kCoap, kMiniUpnpc };

// A row names the library that has the function and the function itself. A definition below whose
// name has no row does not compile, since Call then lacks its id.
#define HALVO_DEVICE_NETWORK_CALLS(X) \
    X(kCoap, coap_delete_pdu) \
    X(kCoap, coap_get_data) \
    X(kCoap, coap_opt_encode) \
    X(kCoap, coap_opt_encode_size) \
    X(kCoap, coap_pdu_get_code) \
    X(kCoap, coap_pdu_get_mid) \
    X(kCoap, coap_pdu_get_token) \
    X(kCoap, coap_pdu_get_type) \
    X(kCoap, coap_pdu_init) \
    X(kCoap, coap_pdu_parse) \
    X(kCoap, coap_set_log_handler) \
    X(kCoap, coap_set_log_level) \
    X(kCoap, coap_startup) \
    X(kMiniUpnpc, FreeUPNPUrls) \
    X(kMiniUpnpc, UPNP_AddAnyPortMapping) \
    X(kMiniUpnpc, UPNP_AddPortMapping) \
    X(kMiniUpnpc, UPNP_DeletePortMapping) \
    X(kMiniUpnpc, UPNP_GetConnectionTypeInfo) \
    X(kMiniUpnpc, UPNP_GetExternalIPAddress) \
    X(kMiniUpnpc, UPNP_GetGenericPortMappingEntry) \
    X(kMiniUpnpc, UPNP_GetLinkLayerMaxBitRates) \
    X(kMiniUpnpc, UPNP_GetStatusInfo) \
    X(kMiniUpnpc, UPNP_GetValidIGD) \
    X(kMiniUpnpc, freeUPNPDevlist) \
    X(kMiniUpnpc, strupnperror) \
    X(kMiniUpnpc, upnpDiscover)

enum class Call { HALVO_DEVICE_NETWORK_CALLS(HALVO_LIBRARY_CALL_ID) kCount };

const LibraryTable& table() {
    // The two file names are macros set by the build and stand in the order of Library, so kCoap,
    // 0, is the position of libcoap's. The table is never deleted and stays usable for calls made
    // while the program exits.
    static const LibraryTable* const loaded =
        new LibraryTable("DeviceNetworkLibraries", {HALVO_LIBCOAP_FILE, HALVO_LIBMINIUPNPC_FILE},
                         {HALVO_DEVICE_NETWORK_CALLS(HALVO_LIBRARY_CALL_ENTRY)});
    return *loaded;
}

}  // namespace

int DeviceNetworkLibraries::load(std::string* why) { return table().result(why); }

// Each the header's declaration, forwarding to the library's.
#define HALVO_FORWARD(name) table().forwarded(static_cast<int>(Call::name), &::name)

extern "C" {
void coap_delete_pdu(coap_pdu_t* a) { HALVO_FORWARD(coap_delete_pdu)(a); }
// The pointer stored in c leads into the message itself, so it is good only until coap_delete_pdu.
int coap_get_data(const coap_pdu_t* a, size_t* b, const uint8_t** c) { return HALVO_FORWARD(coap_get_data)(a, b, c); }
size_t coap_opt_encode(coap_opt_t* a, size_t b, uint16_t c, const uint8_t* d, size_t e) {
    return HALVO_FORWARD(coap_opt_encode)(a, b, c, d, e);
}
// Here a is the distance from the previous option's number, not the number itself, and the result
// includes the value's b bytes. A distance of 20 with a 5 byte value takes 7: one header byte, one
// more because 20 is above 12, and the value.
size_t coap_opt_encode_size(uint16_t a, size_t b) { return HALVO_FORWARD(coap_opt_encode_size)(a, b); }
coap_pdu_code_t coap_pdu_get_code(const coap_pdu_t* a) { return HALVO_FORWARD(coap_pdu_get_code)(a); }
coap_mid_t coap_pdu_get_mid(const coap_pdu_t* a) { return HALVO_FORWARD(coap_pdu_get_mid)(a); }
coap_bin_const_t coap_pdu_get_token(const coap_pdu_t* a) { return HALVO_FORWARD(coap_pdu_get_token)(a); }
coap_pdu_type_t coap_pdu_get_type(const coap_pdu_t* a) { return HALVO_FORWARD(coap_pdu_get_type)(a); }
coap_pdu_t* coap_pdu_init(coap_pdu_type_t a, coap_pdu_code_t b, coap_mid_t c, size_t d) {
    return HALVO_FORWARD(coap_pdu_init)(a, b, c, d);
}
int coap_pdu_parse(coap_proto_t a, const uint8_t* b, size_t c, coap_pdu_t* d) {
    return HALVO_FORWARD(coap_pdu_parse)(a, b, c, d);
}
void coap_set_log_handler(coap_log_handler_t a) { HALVO_FORWARD(coap_set_log_handler)(a); }
void coap_set_log_level(coap_log_t a) { HALVO_FORWARD(coap_set_log_level)(a); }
// Has to run before the other libcoap calls, as it sets up the library's global state.
void coap_startup(void) { HALVO_FORWARD(coap_startup)(); }

// Frees the strings inside the struct and not the struct, which belongs to the caller.
void FreeUPNPUrls(struct UPNPUrls* a) { HALVO_FORWARD(FreeUPNPUrls)(a); }
int UPNP_AddAnyPortMapping(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                           const char* g, const char* h, const char* i, char* j) {
    return HALVO_FORWARD(UPNP_AddAnyPortMapping)(a, b, c, d, e, f, g, h, i, j);
}
int UPNP_AddPortMapping(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                        const char* g, const char* h, const char* i) {
    return HALVO_FORWARD(UPNP_AddPortMapping)(a, b, c, d, e, f, g, h, i);
}
int UPNP_DeletePortMapping(const char* a, const char* b, const char* c, const char* d, const char* e) {
    return HALVO_FORWARD(UPNP_DeletePortMapping)(a, b, c, d, e);
}
int UPNP_GetConnectionTypeInfo(const char* a, const char* b, char* c) {
    return HALVO_FORWARD(UPNP_GetConnectionTypeInfo)(a, b, c);
}
int UPNP_GetExternalIPAddress(const char* a, const char* b, char* c) {
    return HALVO_FORWARD(UPNP_GetExternalIPAddress)(a, b, c);
}
// The index a is a decimal text. A caller lists the router's mappings by counting up from "0"
// until the result is no longer 0.
int UPNP_GetGenericPortMappingEntry(const char* a, const char* b, const char* c, char* d, char* e, char* f, char* g,
                                    char* h, char* i, char* j, char* k) {
    return HALVO_FORWARD(UPNP_GetGenericPortMappingEntry)(a, b, c, d, e, f, g, h, i, j, k);
}
int UPNP_GetLinkLayerMaxBitRates(const char* a, const char* b, unsigned int* c, unsigned int* d) {
    return HALVO_FORWARD(UPNP_GetLinkLayerMaxBitRates)(a, b, c, d);
}
int UPNP_GetStatusInfo(const char* a, const char* b, char* c, unsigned int* d, char* e) {
    return HALVO_FORWARD(UPNP_GetStatusInfo)(a, b, c, d, e);
}
// A result of 0 means that no gateway was found. The caller's buffer d, of e bytes, receives this
// machine's own address on the gateway's network.
int UPNP_GetValidIGD(struct UPNPDev* a, struct UPNPUrls* b, struct IGDdatas* c, char* d, int e) {
    return HALVO_FORWARD(UPNP_GetValidIGD)(a, b, c, d, e);
}
void freeUPNPDevlist(struct UPNPDev* a) { HALVO_FORWARD(freeUPNPDevlist)(a); }
const char* strupnperror(int a) { return HALVO_FORWARD(strupnperror)(a); }
// The returned list belongs to the caller, who releases it with freeUPNPDevlist; null means that
// no device answered or that the search failed, which g tells apart.
struct UPNPDev* upnpDiscover(int a, const char* b, const char* c, int d, int e, unsigned char f, int* g) {
    return HALVO_FORWARD(upnpDiscover)(a, b, c, d, e, f, g);
}
}
