// The activation requests made on this machine, kept until answered.
#include <system_error>

#include "dorv/base/fs.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/providers/licensespring/offline.hpp"
#include "dorv/store/store.hpp"

namespace dorv::licensespring {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view remembered_extension = ".json";
// A request an install has taken; it is deleted once the licence is stored.
constexpr std::string_view claimed_extension = ".claimed";

std::optional<RememberedRequest> read_remembered(const fs::path& path) {
    auto text = read_text_file(path, largest_store_file);
    if (!text) return std::nullopt;
    auto json = parse_json_document(*text);
    if (!json || !json->is_object()) return std::nullopt;
    const auto text_member = [&](const char* name) -> std::optional<std::string> {
        auto found = json->find(name);
        if (found == json->end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    auto request_id = text_member("request_id");
    auto hardware_id = text_member("hardware_id");
    auto created_text = text_member("created");
    auto created = created_text ? parse_rfc3339(*created_text) : std::nullopt;
    if (!request_id || !hardware_id || !created) return std::nullopt;
    return RememberedRequest{std::move(*request_id), std::move(*hardware_id), *created};
}

bool too_old(const RememberedRequest& request, Instant now) { return request.created + remembered_request_life < now; }

}  // namespace

Result<fs::path> remembered_requests_dir() {
    DORV_TRY(dir, store_dir(licensespring_refresh_files.store_name));
    return dir / "requests";
}

void drop_old_requests(Instant now) {
    auto dir = remembered_requests_dir();
    if (!dir) return;
    std::error_code ec;
    fs::directory_iterator entries(*dir, ec);
    if (ec) return;
    for (const auto& entry : entries) {
        const fs::path& path = entry.path();
        if (path.extension() != remembered_extension && path.extension() != claimed_extension) continue;
        auto request = read_remembered(path);
        if (request && too_old(*request, now)) fs::remove(path, ec);
    }
}

Status remember_request(const RememberedRequest& request, Instant now) {
    DORV_TRY(dir, remembered_requests_dir());
    if (!is_safe_file_name(request.request_id)) return fail(CoreError::format("unsafe request id"));
    drop_old_requests(now);
    Json record = Json::object();
    record["request_id"] = request.request_id;
    record["hardware_id"] = request.hardware_id;
    record["created"] = format_rfc3339(request.created);
    return write_file_atomically(dir / (request.request_id + std::string(remembered_extension)), compact(record));
}

void ClaimedRequest::restore() const {
    std::error_code ec;
    fs::rename(claimed_, remembered_, ec);
}

void ClaimedRequest::release() const {
    std::error_code ec;
    fs::remove(claimed_, ec);
}

std::optional<ClaimedRequest> claim_request(std::string_view request_id, Instant now) {
    if (!is_safe_file_name(request_id)) return std::nullopt;
    auto dir = remembered_requests_dir();
    if (!dir) return std::nullopt;
    const fs::path remembered = *dir / (std::string(request_id) + std::string(remembered_extension));
    const fs::path claimed = *dir / (std::string(request_id) + std::string(claimed_extension));
    // The rename is the claim: of two installs, only one finds the file to move.
    std::error_code ec;
    fs::rename(remembered, claimed, ec);
    if (ec) return std::nullopt;
    auto request = read_remembered(claimed);
    ClaimedRequest claim(remembered, claimed, request.value_or(RememberedRequest{}));
    if (!request || request->request_id != request_id || too_old(*request, now)) {
        claim.restore();
        return std::nullopt;
    }
    return claim;
}

}  // namespace dorv::licensespring
