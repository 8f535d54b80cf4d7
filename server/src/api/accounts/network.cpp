// GET /network-info and GET /tls-cert: what a further workstation needs to
// reach this server and trust its certificate.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "api/accounts/accounts.hpp"
#include "api/records/account_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/tls.hpp"
#include "core/util/env.hpp"

namespace veltrano::api {

http::Handler get_network_info(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const std::string addr = env_var("ORG_ADDR").value_or("0.0.0.0:8090");
        const auto colon = addr.rfind(':');
        const std::string port = colon == std::string::npos ? addr : addr.substr(colon + 1);
        NetworkInfoResponse reply;
        if (auto ip = detect_lan_ip()) {
            // The scheme follows what the server really speaks, so that the
            // address works when TLS is switched off.
            reply.lan_url = std::string((*frame)->tls ? "https://" : "http://") + *ip + ":" + port + "/api";
        }
        return json::write_json_reply(reply);
    };
}

http::Handler get_tls_cert(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        std::ifstream in((*frame)->data_dir / kTlsCertFile, std::ios::binary);
        if (!in) return json_error(500, std::string("Zertifikat konnte nicht gelesen werden: ") + std::strerror(errno));
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in.bad()) return json_error(500, std::string("Zertifikat konnte nicht gelesen werden: ") + std::strerror(errno));
        http::Response res;
        res.status = 200;
        res.content_type = "application/x-pem-file";
        res.headers.push_back({"content-disposition", "attachment; filename=\"veltrano-zertifikat.pem\""});
        res.body = bytes.str();
        return res;
    };
}

}  // namespace veltrano::api
