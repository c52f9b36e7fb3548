// The licence record types of the four providers, in one list: what shows a
// record (its panel rows, its dictionary) visits the record as its own type.
#pragma once

#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/keygen/signed_key.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"

namespace dorv {

// Calls `visit` with `data` as whichever of `Records` it is, and says whether
// it was one of them.
template <typename... Records, typename Visit>
bool visit_as_one_of(const LicenseData& data, Visit&& visit) {
    const auto as = [&](const auto* record) {
        if (record != nullptr) visit(*record);
        return record != nullptr;
    };
    return (as(dynamic_cast<const Records*>(&data)) || ...);
}

// Calls `visit` with `data` as the record type it is, and says whether it was
// one of the providers' (a test's stub is none).
template <typename Visit>
bool visit_license_record(const LicenseData& data, Visit&& visit) {
    return visit_as_one_of<keygen::LicenseData, keygen::signed_key::Data, quellfern::QuellfernLicense,
                           devolens::DevolensActivation, licensespring::LicenseSpringDocument,
                           licensespring::LicenseSpringKey>(data, visit);
}

}  // namespace dorv
