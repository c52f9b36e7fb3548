"""A small application licensed through quellfern_license_manager.

It looks for its license the way a real application would: first in an
environment variable, then among the licenses installed on this machine. When it
finds one it shows the license panel; otherwise, in a terminal, it opens the
license menu so the user can install one, and without a terminal it explains
what to do.

    python examples/licensed_app.py --provider quellfern
"""

from __future__ import annotations

import argparse
import sys
from datetime import timedelta

import quellfern_license_manager as qlm
from quellfern_license_manager import utils

# What this application is licensed under, per provider (the demo registry's accounts).
CONFIGS = {
    "keygen": qlm.LicenseConfig.keygen(account="quellfern-demo", product="Demo Studio"),
    "quellfern": qlm.LicenseConfig.quellfern(account="quellfern-demo", product="demo-studio"),
    "licensespring": qlm.LicenseConfig.licensespring(product_code="demo-studio"),
    "devolens": qlm.LicenseConfig.devolens(product_id=31415),
}

KEY_VARIABLE = "DEMO_STUDIO_LICENSE"

# The features Demo Studio sells beyond its base edition, by entitlement code.
FEATURES = {"PRO": "the Pro tools", "EXPORT": "export to other formats", "CLOUD": "cloud sync"}

# Reuse service answers for an hour, and for a day more when the service is down.
CACHE = qlm.CacheConfig(timedelta(hours=1), timedelta(days=1))


def find_license(config: qlm.LicenseConfig) -> qlm.ResolvedLicense | None:
    """The first license that can be used here and now: from the variable, then the store."""
    return qlm.LicenseFinder(config, cache_config=CACHE).check_env(KEY_VARIABLE).check_installed().find()


def report_features(license: qlm.ResolvedLicense) -> None:
    """What the license allows, and each feature it does not allow refused."""
    granted = license.entitlements
    if granted is None:
        print("This license does not say what it allows: only the base edition is available.")
    else:
        print(f"This license allows: {', '.join(sorted(granted)) or 'the base edition only'}")
    for code, feature in FEATURES.items():
        if granted is None or code not in granted:
            print(f"Refused: {feature} ({code}) is not included in this license.")


# The metered feature: each run counts one export where the license's service counts uses
# (a Keygen license's uses, a LicenseSpring consumption feature).
METERED_FEATURE = "EXPORTS"


def count_export(provider: str, license: qlm.ResolvedLicense) -> None:
    """Counts one export at the license's service; licenses no service counts are left alone."""
    try:
        count = license.record_usage(1, feature=METERED_FEATURE if provider == "licensespring" else None)
    except qlm.LicenseError as error:
        if error.kind == "refused" or error.code in ("unsupported_product_feature", "license_not_consumption"):
            return
        # A limit reached is the service's refusal, a lost answer may or may not have counted.
        print(f"Export not counted: {error}", file=sys.stderr)
        return
    limit = " (no limit)" if count["max_uses"] is None else f" of {count['max_uses']}"
    print(f"Exports counted by the license service: {count['uses']}{limit}")


def open_menu(config: qlm.LicenseConfig) -> qlm.ResolvedLicense | None:
    menu = (
        qlm.LicenseMenu(config, header="Demo Studio needs a license. What would you like to do?", cache_config=CACHE)
        .prompt_key("Enter a license key", "License key:")
        .install_file("Install a license file", "Path of the license file:")
        .uninstall("Remove the installed license")
        .uninstall_and_release_seat("Remove the license and free this machine's seat")
        .show_installed()
        .exit_label("Quit")
    )
    return menu.run()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--provider", choices=sorted(CONFIGS), default="quellfern")
    args = parser.parse_args()
    config = CONFIGS[args.provider]

    try:
        license = find_license(config)
        if license is not None:
            print(f"Demo Studio is licensed ({license.source['kind']}):")
            # The application's work runs inside the block, its seat kept alive meanwhile.
            with license.keep_alive(on_lost=lambda _license, why: print(f"Seat lost: {why}", file=sys.stderr)):
                license.pretty_print()
                report_features(license)
                count_export(args.provider, license)
            return 0
        if not utils.is_terminal():
            statuses = qlm.status(config, cache_config=CACHE)
            print(f"No {args.provider} license found ({len(statuses)} installed, none usable).")
            for status in statuses:
                print(f"  {status.id or status.source.get('path')}: {status.problem}")
            print(f"Set {KEY_VARIABLE} to a license key, or run this in a terminal (for instance")
            print("`make demo` from an interactive shell) to open the license menu and install one.")
            return 1
        installed = open_menu(config)
    except qlm.LicenseError as error:
        print(f"License error: {error}", file=sys.stderr)
        return 1
    except RuntimeError as error:
        print(f"Error: {error}", file=sys.stderr)
        return 1
    if installed is None:
        print("No license installed. Goodbye.")
        return 1
    print("Thanks, Demo Studio is now licensed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
