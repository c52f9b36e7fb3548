"""Run by the Windows CPython under Wine (test_windows_module.py): the module's
offline and online paths once each. Reads its inputs from the environment and
writes what it found as one JSON document, the last line of its standard
output."""

import json
import os
import sys

sys.path.insert(0, os.environ["SMOKE_MODULE_DIR"])
import quellfern_license_manager as qlm  # noqa: E402

quellfern = qlm.LicenseConfig.quellfern(account=os.environ["SMOKE_QUELLFERN_ACCOUNT"],
                                        product=os.environ["SMOKE_QUELLFERN_PRODUCT"])
devolens = qlm.LicenseConfig.devolens(product_id=int(os.environ["SMOKE_DEVOLENS_PRODUCT"]))
keygen = qlm.LicenseConfig.keygen(account="quellfern-demo", product=os.environ["SMOKE_KEYGEN_PRODUCT"])

report = {"module": qlm.__file__, "python": list(sys.version_info[:3])}
for name, config in (("quellfern", quellfern), ("devolens", devolens)):
    added = qlm.install(config, os.environ["SMOKE_" + name.upper()])
    report[name] = {"installed_id": added.id, "valid": added.is_valid, "problem": added.problem,
                    "listed": [entry["path"] for entry in qlm.installed(config)]}

found = qlm.LicenseFinder(keygen).check_env("SMOKE_KEYGEN").find()
report["keygen"] = None if found is None else {"id": found.id, "valid": found.is_valid, "problem": found.problem}
report["fingerprint"] = qlm.utils.get_fingerprint()
shown = qlm.LicenseFinder(quellfern).check_installed().find()
report["panel"] = None if shown is None else shown.pretty_format()
# The panel again, written by the module itself to the process's standard
# output, ahead of the report (the last line).
sys.stdout.flush()
if shown is not None:
    shown.pretty_print()
print(json.dumps(report))
