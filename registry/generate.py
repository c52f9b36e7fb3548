#!/usr/bin/env python3
"""Compile an account registry (JSON) into read-only C++ tables.

Usage: generate.py [--standin-addresses] <registry.json> <output.cpp>

A malformed registry stops the build with a message naming the offending row:
members of the wrong JSON type, text that is not valid Unicode, nesting deeper
than a registry needs, service URLs that are not https://, keys OpenSSL or
libsodium cannot use (RSA keys under 2048 bits included), and accounts,
products or aliases given twice.

--standin-addresses says the build lets QLM_STANDIN_ADDRESSES send the services'
connections to stand-ins (test and demo builds); it is refused unless every
service address of the registry is on loopback, so no build for a registry of
real services can have it.
"""
import base64
import binascii
import ipaddress
import json
import re
import sys
import urllib.parse

from key_check import KeyChecker, KeyCheckUnavailable


class RegistryError(Exception):
    pass


def cxx_string(text):
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def sv(text):
    return "std::string_view{%s, %d}" % (cxx_string(text), len(text.encode("utf-8")))


def bytes_sv(data):
    escaped = "".join("\\%03o" % byte for byte in data)
    return 'std::string_view{"%s", %d}' % (escaped, len(data))


# Public keys, in the forms vendors publish them. Each becomes a PublicKey row
# holding the raw 32 bytes of an Ed25519 key or the DER SubjectPublicKeyInfo of
# an RSA key, which is what OpenSSL loads at run time.

RSA_ENCRYPTION_OID = bytes.fromhex("06092a864886f70d010101")


def der_length(length):
    if length < 0x80:
        return bytes([length])
    body = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der(tag, body):
    return bytes([tag]) + der_length(len(body)) + body


def der_unsigned(value_bytes):
    value_bytes = value_bytes.lstrip(b"\0") or b"\0"
    if value_bytes[0] & 0x80:
        value_bytes = b"\0" + value_bytes
    return der(0x02, value_bytes)


def rsa_subject_public_key_info(modulus, exponent):
    algorithm = der(0x30, RSA_ENCRYPTION_OID + b"\x05\x00")
    rsa_key = der(0x30, der_unsigned(modulus) + der_unsigned(exponent))
    return der(0x30, algorithm + der(0x03, b"\0" + rsa_key))


def strict_base64(text, where, what):
    try:
        return base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raise RegistryError(f"{where}: {what} is not Base64") from None


KEYS = KeyChecker()


def checked(kind, data, where):
    problem = KEYS.ed25519(data) if kind == "Ed25519" else KEYS.rsa(data)
    if problem:
        raise RegistryError(f"{where}: {problem}")
    return (kind, data)


def ed25519_key(text, where):
    if not (isinstance(text, str) and re.fullmatch(r"[0-9a-fA-F]{64}", text)):
        raise RegistryError(f"{where}: an Ed25519 key must be 64 hexadecimal characters")
    return checked("Ed25519", bytes.fromhex(text), where)


def rsa_pem_key(text, where):
    if not isinstance(text, str):
        raise RegistryError(f"{where}: an RSA key must be PEM text")
    match = re.fullmatch(r"\s*-----BEGIN PUBLIC KEY-----([A-Za-z0-9+/=\s]+)-----END PUBLIC KEY-----\s*", text)
    if not match:
        raise RegistryError(f"{where}: an RSA key must be PEM (-----BEGIN PUBLIC KEY-----, SubjectPublicKeyInfo)")
    info = strict_base64("".join(match.group(1).split()), where, "the PEM body")
    if not info.startswith(b"\x30") or RSA_ENCRYPTION_OID not in info[:24]:
        raise RegistryError(f"{where}: the PEM key is not an RSA SubjectPublicKeyInfo")
    return checked("Rsa", info, where)


def rsa_xml_key(text, where):
    pattern = (r"\s*<RSAKeyValue>\s*<Modulus>([A-Za-z0-9+/=\s]+)</Modulus>\s*"
               r"<Exponent>([A-Za-z0-9+/=\s]+)</Exponent>\s*</RSAKeyValue>\s*")
    match = re.fullmatch(pattern, text) if isinstance(text, str) else None
    if not match:
        raise RegistryError(f"{where}: a Devolens key must be <RSAKeyValue><Modulus>...</Modulus>"
                            "<Exponent>...</Exponent></RSAKeyValue>")
    modulus = strict_base64("".join(match.group(1).split()), where, "the modulus")
    exponent = strict_base64("".join(match.group(2).split()), where, "the exponent")
    if len(modulus.lstrip(b"\0")) * 8 < 2048 or not exponent.strip(b"\0"):
        raise RegistryError(f"{where}: the RSA key must have a modulus of at least 2048 bits and an exponent")
    return checked("Rsa", rsa_subject_public_key_info(modulus, exponent), where)


def key_list(row, where, name, read_key, required=True):
    """One key or a list of keys (any of them verifying is enough)."""
    if name not in row or row[name] is None:
        if required:
            raise RegistryError(f"{where}: missing column `{name}` (the vendor's public key)")
        return []
    value = row[name]
    keys = value if isinstance(value, list) else [value]
    if not keys:
        raise RegistryError(f"{where}: `{name}` must hold at least one key")
    return [read_key(key, f"{where} `{name}`") for key in keys]


class KeyTables:
    """Collects the key arrays the rows point into."""

    def __init__(self, lines):
        self.lines = lines
        self.count = 0

    def span(self, keys):
        if not keys:
            return "std::span<const PublicKey>{}"
        name = f"public_keys_{self.count}"
        self.count += 1
        rows = []
        for index, (kind, data) in enumerate(keys):
            slot = "nullptr"
            if kind == "Rsa":
                slot = f"&{name}_decoded_{index}"
                self.lines.append(f"constinit DecodedKeySlot {name}_decoded_{index};")
            rows.append(f"PublicKey{{KeyType::{kind}, {bytes_sv(data)}, {slot}}}")
        self.lines.append(f"constexpr PublicKey {name}[] = {{{', '.join(rows)}}};")
        return f"std::span<const PublicKey>({name}, {len(keys)})"


RSA_SCHEMES = {"RSA_2048_PKCS1_SIGN_V2": "Pkcs1Sha256", "RSA_2048_PKCS1_PSS_SIGN_V2": "PssSha256"}


def rsa_scheme(row, where):
    scheme = row.get("rsa_scheme")
    has_key = row.get("rsa_public_key") is not None
    if scheme is None and not has_key:
        return "std::nullopt"
    if not isinstance(scheme, str) or scheme not in RSA_SCHEMES:
        raise RegistryError(f"{where}: `rsa_scheme` must be one of {', '.join(RSA_SCHEMES)} "
                            "when `rsa_public_key` is given")
    if not has_key:
        raise RegistryError(f"{where}: `rsa_scheme` needs `rsa_public_key`")
    return f"RsaScheme::{RSA_SCHEMES[scheme]}"


def opt_sv(text):
    return "std::nullopt" if text is None else "std::optional<std::string_view>{%s}" % sv(text)


def field(row, where, name, kind):
    if name not in row:
        raise RegistryError(f"{where}: missing column `{name}`")
    value = row[name]
    if kind == "str" and not isinstance(value, str):
        raise RegistryError(f"{where}: column `{name}` must be a string")
    if kind == "opt_str" and value is not None and not isinstance(value, str):
        raise RegistryError(f"{where}: column `{name}` must be a string or null")
    if kind == "str_list" and not (isinstance(value, list) and all(isinstance(v, str) for v in value)):
        raise RegistryError(f"{where}: column `{name}` must be a list of strings")
    if kind == "u32" and not (isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= 0xFFFFFFFF):
        raise RegistryError(f"{where}: column `{name}` must be an unsigned 32-bit integer")
    return value


def fixed_length(row, where, name, length):
    value = field(row, where, name, "str")
    if len(value) != length:
        raise RegistryError(f"{where}: `{name}` must be {length} characters, got {len(value)}")
    return value


def pairs(row, where, name, value):
    if not (isinstance(value, list) and all(
            isinstance(p, list) and len(p) == 2 and all(isinstance(s, str) for s in p) for p in value)):
        raise RegistryError(f"{where}: `{name}` must be a list of [text, text] pairs")
    return value


# A row needs four levels below itself (a predecessor's product pairs); more is
# no registry's.
MAX_ROW_DEPTH = 6


def check_tree(value, where, name="", depth=0):
    """Text that UTF-8 can carry (no lone surrogates) and no deeper nesting than
    a registry needs."""
    if depth > MAX_ROW_DEPTH:
        raise RegistryError(f"{where}: nested deeper than a registry row can be{name and f' in `{name}`'}")
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise RegistryError(f"{where}: text that is not valid Unicode{name and f' in `{name}`'}") from None
    elif isinstance(value, dict):
        for key, member in value.items():
            check_tree(key, where, name, depth + 1)
            check_tree(member, where, name or key, depth + 1)
    elif isinstance(value, list):
        for member in value:
            check_tree(member, where, name, depth + 1)


def rows(doc, section):
    value = doc.get(section)
    if not isinstance(value, list):
        raise RegistryError(f"section `{section}` must be a list of rows")
    for index, row in enumerate(value):
        where = f"{section} row {index}"
        if not isinstance(row, dict):
            raise RegistryError(f"{where}: must be an object")
        check_tree(row, where)
        yield index, where, row


def https_url(value, where, name):
    """A service base or lookup URL: https:// with a host, nothing to hide in it."""
    match = re.fullmatch(r"https://([^/?#@\s]+)[^\s]*", value) if isinstance(value, str) else None
    if not match or not match.group(1).strip(":"):
        raise RegistryError(f"{where}: `{name}` must be an https:// URL, got {json.dumps(value)}")
    return value


class Unique:
    """Names that must select one row (or one product) only."""

    def __init__(self, what):
        self.what = what
        self.seen = {}

    def add(self, name, where):
        if name in self.seen:
            raise RegistryError(f"{where}: {self.what} {json.dumps(name)} is already in {self.seen[name]}")
        self.seen[name] = where


def generate(doc):
    lines = ['// Generated by registry/generate.py. Do not edit.',
             '#include "dorv/base/registry.hpp"', '#include "dorv/base/decoded_key.hpp"', '', 'namespace dorv {', 'namespace {', '']
    keys = KeyTables(lines)
    keygen_rows = []
    # Every account ID and alias selects one row: rows are tried in order, so a
    # name given twice would leave a row that can never be selected by it.
    keygen_names = Unique("the account or alias")
    keygen_ids = set()
    keygen = list(rows(doc, "keygen"))
    for _, where, row in keygen:
        account_id = fixed_length(row, where, "account_id", 36)
        keygen_names.add(account_id, where)
        keygen_ids.add(account_id)
    for i, where, row in keygen:
        name = field(row, where, "name", "str")
        email = field(row, where, "contact_email", "opt_str")
        account_id = row["account_id"]
        aliases = field(row, where, "aliases", "str_list")
        for alias in aliases:
            keygen_names.add(alias, where)
        api_base = https_url(field(row, where, "api_base", "str"), where, "api_base")
        products = pairs(row, where, "products", field(row, where, "products", "any"))
        product_ids, product_names = Unique("the product"), Unique("the product name")
        for product_id, product_name in products:
            product_ids.add(product_id, where)
            product_names.add(product_name, where)
        predecessor = field(row, where, "predecessor", "any")
        ed25519_keys = keys.span(key_list(row, where, "public_key", ed25519_key))
        rsa_keys = keys.span(key_list(row, where, "rsa_public_key", rsa_pem_key, required=False))
        scheme = rsa_scheme(row, where)
        lines.append(f"constexpr std::string_view keygen_aliases_{i}[] = {{{', '.join(map(sv, aliases)) or 'std::string_view{}'}}};")
        lines.append(f"constexpr ProductEntry keygen_products_{i}[] = {{{', '.join('{%s, %s}' % (sv(a), sv(b)) for a, b in products) or '{}'}}};")
        pred = "std::nullopt"
        if predecessor is not None:
            if not isinstance(predecessor, dict):
                raise RegistryError(f"{where}: `predecessor` must be an object or null")
            pred_id = fixed_length(predecessor, where + " predecessor", "account_id", 36)
            mapping = pairs(predecessor, where, "predecessor.products",
                            field(predecessor, where + " predecessor", "products", "any"))
            mapped = Unique("the predecessor product")
            for predecessor_product, _ in mapping:
                mapped.add(predecessor_product, where + " predecessor")
            lines.append(f"constexpr ProductMapping keygen_mapping_{i}[] = {{{', '.join('{%s, %s}' % (sv(a), sv(b)) for a, b in mapping) or '{}'}}};")
            # A predecessor with a row of its own is verified with that row's keys.
            pred_keys = keys.span(key_list(predecessor, where + " predecessor", "public_key", ed25519_key,
                                           required=pred_id not in keygen_ids))
            pred = (f"PredecessorAccount{{{sv(pred_id)}, "
                    f"std::span<const ProductMapping>(keygen_mapping_{i}, {len(mapping)}), {pred_keys}}}")
        keygen_rows.append(
            f"    KeygenAccount{{{sv(name)}, {opt_sv(email)}, {sv(account_id)}, "
            f"std::span<const std::string_view>(keygen_aliases_{i}, {len(aliases)}), {sv(api_base)}, "
            f"std::span<const ProductEntry>(keygen_products_{i}, {len(products)}), {pred}, {ed25519_keys}, "
            f"{rsa_keys}, {scheme}}},")

    quellfern_rows = []
    quellfern = list(rows(doc, "quellfern"))
    quellfern_names = Unique("the account or alias")
    for _, where, row in quellfern:
        quellfern_names.add(fixed_length(row, where, "account_id", 36), where)
    for i, where, row in quellfern:
        account_id = row["account_id"]
        aliases = field(row, where, "aliases", "str_list")
        for alias in aliases:
            quellfern_names.add(alias, where)
        name = field(row, where, "name", "str")
        email = field(row, where, "contact_email", "opt_str")
        quellfern_keys = keys.span(key_list(row, where, "public_key", ed25519_key))
        lines.append(f"constexpr std::string_view quellfern_aliases_{i}[] = {{{', '.join(map(sv, aliases)) or 'std::string_view{}'}}};")
        quellfern_rows.append(
            f"    QuellfernAccount{{{sv(account_id)}, std::span<const std::string_view>(quellfern_aliases_{i}, "
            f"{len(aliases)}), {sv(name)}, {opt_sv(email)}, {quellfern_keys}}},")

    licensespring_rows = []
    licensespring = list(rows(doc, "licensespring"))
    licensespring_names = Unique("the product code or alias")
    for _, where, row in licensespring:
        licensespring_names.add(field(row, where, "product_code", "str"), where)
    for i, where, row in licensespring:
        code = row["product_code"]
        aliases = field(row, where, "aliases", "str_list")
        for alias in aliases:
            licensespring_names.add(alias, where)
        name = field(row, where, "name", "str")
        email = field(row, where, "contact_email", "opt_str")
        api_key = fixed_length(row, where, "api_key", 36)
        shared_key = fixed_length(row, where, "shared_key", 43)
        lines.append(f"constexpr std::string_view licensespring_aliases_{i}[] = {{{', '.join(map(sv, aliases)) or 'std::string_view{}'}}};")
        licensespring_rows.append(
            f"    LicenseSpringAccount{{{sv(code)}, std::span<const std::string_view>(licensespring_aliases_{i}, "
            f"{len(aliases)}), {sv(name)}, {opt_sv(email)}, {sv(api_key)}, {sv(shared_key)}}},")

    devolens_rows = []
    devolens_products = Unique("the product ID")
    for i, where, row in rows(doc, "devolens"):
        product_id = field(row, where, "product_id", "u32")
        devolens_products.add(product_id, where)
        name = field(row, where, "name", "str")
        email = field(row, where, "contact_email", "opt_str")
        product_name = field(row, where, "product_name", "opt_str") if "product_name" in row else None
        devolens_keys = keys.span(key_list(row, where, "public_key", rsa_xml_key))
        names = ", ".join(sv(feature) for feature in devolens_feature_names(row, where))
        devolens_rows.append(f"    DevolensAccount{{{product_id}u, {sv(name)}, {opt_sv(email)}, {opt_sv(product_name)}, "
                             f"{devolens_keys}, {{{names}}}}},")

    services = {name: doc.get(name) for name in ("licensespring_api_base", "licensespring_public_key",
                                                 "ip_lookup_urls")}
    check_tree(services, "registry")
    base = doc.get("licensespring_api_base")
    if not isinstance(base, str):
        raise RegistryError("`licensespring_api_base` must be a string")
    https_url(base, "registry", "licensespring_api_base")
    licensespring_keys = keys.span(key_list(doc, "registry", "licensespring_public_key", rsa_pem_key))
    ip_urls = doc.get("ip_lookup_urls")
    if not (isinstance(ip_urls, list) and len(ip_urls) == 2 and all(isinstance(u, str) for u in ip_urls)):
        raise RegistryError("`ip_lookup_urls` must be a list of two URLs")
    for url in ip_urls:
        https_url(url, "registry", "ip_lookup_urls")

    def table(kind, entries):
        if not entries:
            return [f"const std::span<const {kind}> {kind}_table{{}};"]
        return [f"const {kind} {kind}_rows[] = {{", *entries, "};",
                f"const std::span<const {kind}> {kind}_table{{{kind}_rows}};"]

    lines.append("")
    lines += table("KeygenAccount", keygen_rows)
    lines += table("QuellfernAccount", quellfern_rows)
    lines += table("LicenseSpringAccount", licensespring_rows)
    lines += table("DevolensAccount", devolens_rows)
    lines += [f"const ServiceEndpoints endpoints{{{sv(base)}, {sv(ip_urls[0])}, {sv(ip_urls[1])}}};",
              "", "}  // namespace", "",
              "std::span<const KeygenAccount> keygen_accounts() { return KeygenAccount_table; }",
              "std::span<const QuellfernAccount> quellfern_accounts() { return QuellfernAccount_table; }",
              "std::span<const LicenseSpringAccount> licensespring_accounts() { return LicenseSpringAccount_table; }",
              "std::span<const DevolensAccount> devolens_accounts() { return DevolensAccount_table; }",
              "const ServiceEndpoints& service_endpoints() { return endpoints; }",
              f"std::span<const PublicKey> licensespring_public_keys() {{ return {licensespring_keys}; }}",
              "", "}  // namespace dorv", ""]
    return "\n".join(lines)


DEVOLENS_FLAGS = [f"F{number}" for number in range(1, 9)]


def devolens_feature_names(row, where):
    """The optional `features` member, {"F1": "pro", ...}: what the product calls
    its flags. The code of each flag (its name, else "F1".."F8"), in flag order;
    two flags with one code could not be told apart."""
    features = row.get("features")
    if features is None:
        features = {}
    if not isinstance(features, dict):
        raise RegistryError(f"{where}: `features` must be an object naming flags F1 to F8")
    codes = Unique("the feature code")
    names = []
    for flag in features:
        if flag not in DEVOLENS_FLAGS:
            raise RegistryError(f"{where}: `features` names {json.dumps(flag)}; the flags are F1 to F8")
    for flag in DEVOLENS_FLAGS:
        name = features.get(flag, "")
        if flag in features and not (isinstance(name, str) and name.strip() == name and name):
            raise RegistryError(f"{where}: `features` {flag} must be a non-empty name without white space "
                                "around it")
        codes.add(name or flag, f"{where} `features` {flag}")
        names.append(name)
    return names


def service_urls(doc):
    """(where, URL) of every service address the registry names."""
    for _, where, row in rows(doc, "keygen"):
        yield f"{where} `api_base`", row.get("api_base")
    yield "`licensespring_api_base`", doc.get("licensespring_api_base")
    for index, url in enumerate(doc.get("ip_lookup_urls") or []):
        yield f"`ip_lookup_urls` {index}", url


def require_loopback_services(doc):
    for where, url in service_urls(doc):
        # urlsplit and a WHATWG parser (the library's) disagree on the host of a URL with a backslash before it
        # (https://api.keygen.sh\@127.77.0.1:8443): such a URL has no host both would agree is on loopback.
        readable = isinstance(url, str) and "\\" not in url
        host = urllib.parse.urlsplit(url).hostname if readable else None
        try:
            loopback = host is not None and ipaddress.ip_address(host) in ipaddress.ip_network("127.0.0.0/8")
        except ValueError:
            loopback = False
        if not loopback:
            raise RegistryError(f"{where}: {url!r} is not on loopback (127.0.0.0/8); moving service addresses "
                                "(QLM_STANDIN_ADDRESSES) is only for registries of stand-in services")


def unique_members(pairs_of_object):
    members = {}
    for name, value in pairs_of_object:
        if name in members:
            raise RegistryError(f"the member {json.dumps(name)} is given twice in one object")
        members[name] = value
    return members


def load(source):
    with open(source, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise RegistryError(f"the registry is not valid UTF-8 (byte {e.start})") from None
    try:
        return json.loads(text, object_pairs_hook=unique_members)
    except RecursionError:
        raise RegistryError("the registry nests too deeply") from None
    except json.JSONDecodeError as e:
        raise RegistryError(f"not JSON: {e}") from None


def main(argv):
    standin_addresses = "--standin-addresses" in argv[1:2]
    if standin_addresses:
        argv = argv[:1] + argv[2:]
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, target = argv[1], argv[2]
    try:
        doc = load(source)
        if not isinstance(doc, dict):
            raise RegistryError("the registry must be a JSON object")
        text = generate(doc)
        if standin_addresses:
            require_loopback_services(doc)
    except (OSError, ValueError, RegistryError, KeyCheckUnavailable) as e:
        print(f"registry {source}: {e}", file=sys.stderr)
        return 1
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
