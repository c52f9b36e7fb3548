# Type information for the quellfern_license_manager extension module. The
# wheel installs it as the stub package quellfern_license_manager-stubs, where
# type checkers look for it. This file is where the module's surface is written:
# the build makes the binding's docstrings and signature lines of it
# (scripts/api_docs.py writes api_docs.hpp into the build tree), so editors show
# the same text as help();
# python/tests/test_module.py checks that the built module agrees with it.

import builtins
import collections.abc
import datetime
import types
import typing

__all__: builtins.list[builtins.str]
__version__: str

class CacheConfig:
    """How long answers of the licence services may be reused.

    max_age: how old a cached answer may be and still be used without asking the service.
    stale_if_error: how much older it may be and still be used when the service cannot be reached or fails.
    Both are datetime.timedelta values, kept in whole seconds; both zero turns the cache off.
    """

    def __init__(self, max_age: datetime.timedelta, stale_if_error: datetime.timedelta) -> None: ...

class LicenseError(RuntimeError):
    """A failure of the licence core, with its one-line text; also the base class of LicenseNotFoundError.

    kind: what failed, one of "io" (a file, folder or the terminal), "account_not_found", "format", "json",
    "decode" (a key, file or answer that cannot be read), "not_found", "network" (the service could not be
    reached), "service" (the service refused), "refused" (the call does not apply to this licence),
    "installation" (a companion object is missing or from another build), "cancelled" or "internal".
    code: the refusing service's own error code, or None. status: the HTTP status of its answer, or None.
    """

    kind: typing.Literal[
        "io",
        "account_not_found",
        "format",
        "json",
        "decode",
        "not_found",
        "network",
        "service",
        "refused",
        "installation",
        "cancelled",
        "internal",
    ]
    code: typing.Optional[str]
    status: typing.Optional[int]

class LicenseNotFoundError(LicenseError):
    """No license is installed for the configured product, or the menu was cancelled."""

@typing.final
class LicenseConfig:
    """What a client declares about its licensing: the provider, and the account and product it is licensed under.

    Build one with the static constructors LicenseConfig.keygen(), LicenseConfig.quellfern(),
    LicenseConfig.licensespring() or LicenseConfig.devolens().

    Each takes `machine_id` (1 to 255 characters without control characters, not "." or "..", used exactly as given;
    else ValueError): it names this machine in place of the platform's fingerprint for everything done with the
    configuration (validation, activation, heartbeats, machine files, the checks of this machine). Give one where the
    platform's identity is missing, shared or changes on every start (containers, VMs, CI runners).
    """

    @staticmethod
    def keygen(
        *, account: str, product: str, require_machine: bool = False, machine_id: typing.Optional[str] = None
    ) -> LicenseConfig:
        """A Keygen licence: `account` is the Keygen account ID or one of its aliases, `product` the product ID or
        the product's name. `machine_id` names this machine in place of the platform's fingerprint (see
        LicenseConfig).

        require_machine=True node-locks: every validation names this machine, so a key counts only on machines
        activated for it, and install() and the finder activate this machine (a licence whose machines are all taken
        gets the service's refusal). Use it when your Keygen policies limit machines; without it the service is
        asked about the licence alone and a valid key is accepted on any machine unless its policy or its
        "requireFingerprintScope" metadata asks for the machine."""
    @staticmethod
    def quellfern(*, account: str, product: str, machine_id: typing.Optional[str] = None) -> LicenseConfig:
        """A Quellfern offline key: `account` is the issuing account's ID or alias, `product` the product ID.
        `machine_id` names this machine in place of the platform's fingerprint (see LicenseConfig)."""
    @staticmethod
    def licensespring(*, product_code: str, machine_id: typing.Optional[str] = None) -> LicenseConfig:
        """A LicenseSpring licence: `product_code` names the product and selects the account. `machine_id` names
        this machine in place of the platform's fingerprint (see LicenseConfig)."""
    @staticmethod
    def devolens(*, product_id: int, machine_id: typing.Optional[str] = None) -> LicenseConfig:
        """A Devolens activation file: `product_id` (unsigned 32-bit) names the product and selects the account.
        `machine_id` names this machine in place of the platform's fingerprint (see LicenseConfig)."""
    @property
    def provider(self) -> str:
        """The provider's name: "keygen", "quellfern", "licensespring" or "devolens"."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

class LicenseFinder:
    """Looks for licences in environment variables and in the installed store, in the order the steps were added."""

    def __init__(self, config: LicenseConfig, *, cache_config: typing.Optional[CacheConfig] = None) -> None: ...
    def check_env(self, var: str, key_var: typing.Optional[str] = None) -> LicenseFinder:
        """Adds a step that looks for a key or licence file in the environment variable `var`; an encrypted Keygen
        licence file there is decrypted with the licence key in the environment variable `key_var`. Returns the
        finder."""
    def check_installed(self) -> LicenseFinder:
        """Adds a step that visits the installed licences. Returns the finder."""
    def require(self, *codes: str) -> LicenseFinder:
        """Counts only licenses that grant every one of the entitlement codes (exact, case-sensitive), for find()
        and the records of candidates(): a license that is valid but lacks one is not valid, and its problem names
        what it lacks, in the order required. At least one code, each a non-empty str; repeated calls add to the
        codes. Keygen keys validated online send them to the service as the validation's entitlements scope.
        Returns the finder."""
    def candidates(self) -> Candidates:
        """Reads the environment variables and the store listing now and returns an iterator that resolves one
        licence at a time, in the order of the steps."""
    def find(self) -> typing.Optional[ResolvedLicense]:
        """The first licence that can be used here and now (is_valid), or None. Candidates are resolved lazily in
        the order of the steps and the search stops at the first valid one; those it passes over have been
        resolved as usual (an online key may have activated this machine on the way)."""

@typing.final
class Candidates:
    """The licences a LicenseFinder found, resolved one at a time as iteration advances."""

    def __iter__(self) -> Candidates: ...
    def __next__(self) -> ResolvedLicense: ...

@typing.final
class ResolvedLicense:
    """One licence as resolved from a source: its data, identifier, expiry, licensee and where it was found."""

    @property
    def license(self) -> typing.Optional[builtins.dict[builtins.str, typing.Any]]:
        """The licence data as a dictionary (a new dict on each access), or None when nothing could be read."""
    @property
    def id(self) -> typing.Optional[str]:
        """The provider's identifier of the licence; what uninstall() takes."""
    @property
    def expiry(self) -> datetime.datetime | None:
        """When the licence expires (timezone-aware UTC), or None."""
    @property
    def lease_expiry(self) -> datetime.datetime | None:
        """When this machine's lease on a Keygen online licence runs out (timezone-aware UTC), or None."""
    @property
    def licensee_name(self) -> typing.Optional[str]:
        """Whom the licence was issued to, or None."""
    @property
    def licensee_email(self) -> typing.Optional[str]:
        """The licensee's e-mail address, or None."""
    @property
    def licensed_to(self) -> typing.Optional[str]:
        """The licensee in one line: the name, the name with the masked e-mail address ("Ada (a…@example.com)"),
        or the masked address alone; None when neither is known."""
    @property
    def entitlements(self) -> typing.Optional[builtins.frozenset[builtins.str]]:
        """The codes the license grants, read only from data whose signature verified; an empty set when it
        grants nothing beyond itself, None when its data cannot tell (a Keygen file checked out without its
        entitlements, a list the service could not give, a LicenseSpring document without features). A feature
        whose expiry has passed is left out, judged at the later of the clock and the latest signed time seen.
        A Keygen license known from the service's answer alone asks the service the first time (and again after
        a failure). Never raises."""
    @property
    def source(self) -> builtins.dict[builtins.str, typing.Any]:
        """Where the licence was found: {"kind": "env", "var": ...} or {"kind": "installed", "path": ...}."""
    @property
    def problem(self) -> typing.Optional[str]:
        """None when the licence can be used here and now; otherwise one line saying why not: what kept the key or
        file from being read or trusted, the licence service's answer, blocked or not enabled at the vendor,
        expired, a floating seat that has ended, issued for other machines or naming none, a system clock turned
        back, or (found with LicenseFinder.require) entitlements it does not include. Judged again at each access."""
    @property
    def is_valid(self) -> bool:
        """True when there is licence data and no problem: the licence can be used here and now."""
    def pretty_format(self, show_key: bool = False) -> str:
        """The licence's details as a panel of labelled rows, followed by the line naming where it was found. The
        panel is boxed to the width of the controlling terminal when it has one, and coloured when standard output
        is a terminal and NO_COLOR is not set. Licence keys are shown only with show_key=True."""
    def pretty_print(self, show_key: bool = False) -> None:
        """Writes pretty_format(show_key) and a line feed to the process's standard output (file descriptor 1, not
        sys.stdout)."""
    def keep_alive(
        self,
        on_lost: typing.Optional[collections.abc.Callable[[ResolvedLicense, str], object]] = None,
        release_on_exit: typing.Optional[bool] = None,
    ) -> Seat:
        """Keeps the licence's seat while the application runs and returns the Seat; use it as a context manager
        (`with licence.keep_alive() as seat: ...`) or call seat.stop(). A native thread renews what the service
        needs renewed (a Keygen heartbeat lease at half the heartbeat window, a LicenseSpring floating slot at half
        its timeout), judges every licence a renewal brings as the finder would, and watches the licence's expiry
        and check-out window. When the seat is lost, on_lost(licence, problem) is called once on that thread. When
        the seat ends, release_on_exit=None gives back floating seats, True also deactivates this machine at
        Keygen, False gives back nothing; a seat gives back only when no other live seat of the licence on this
        machine (of this process or another) still holds it. A licence that is not valid (its problem is not
        None) has no seat to keep: LicenseError (kind "refused") with its problem."""
    def record_usage(self, amount: int = 1, *, feature: typing.Optional[str] = None) -> dict[str, typing.Optional[int]]:
        """Counts `amount` uses of the licence at its service and returns the count the service answered with:
        {"uses": n, "max_uses": m, or None when the licence may be used without limit}. Keygen counts the licence's
        uses (a `feature` is a ValueError); LicenseSpring counts consumptions of the licence, or of its consumption
        feature with the code `feature`. amount: an int (not a bool) from 1 to 2**31 - 1, else TypeError or
        ValueError. The count is not idempotent: it is never answered from the response cache, and it is sent again
        only when the service answers 409 (a conflicting update), at most three times; never after a timeout, a
        lost connection or a server failure. The answer's signature is checked. Errors (LicenseError): kind
        "service" with the service's words when the limit is reached; kind "network" when the answer was lost, and
        then the count may or may not have moved; kind "refused" for a licence of an offline provider (Quellfern,
        Devolens, a Keygen signed key) or one without data, whose usage is not counted by a service."""

class Seat:
    """A licence's seat, kept alive by a native thread while the application runs; made by
    ResolvedLicense.keep_alive()."""

    @property
    def license(self) -> ResolvedLicense:
        """The ResolvedLicense this seat keeps alive."""
    @property
    def licence(self) -> ResolvedLicense:
        """The same as license: the name this attribute was first given, kept for code that uses it."""
    @property
    def lost(self) -> bool:
        """True once the seat is lost: the service let it go or refused it for good, it could not be renewed in
        time, a renewal brought a licence the finder would refuse (suspended, say), or the licence expired."""
    @property
    def problem(self) -> typing.Optional[str]:
        """Why the seat was lost, in one line, or None."""
    @property
    def next_renewal(self) -> datetime.datetime | None:
        """When the thread next renews or checks the seat (timezone-aware UTC), or None when nothing is due, the
        seat is lost or it has been stopped."""
    def stop(self) -> None:
        """Ends the seat's thread, giving the seat back as release_on_exit said, and waits for it at most a
        second: a thread still in on_lost then is left to finish on its own and gives nothing back. Called from
        on_lost, it only asks the thread to end, which it does once on_lost returns. Calling it again does
        nothing."""
    def __enter__(self) -> Seat:
        """Returns the seat."""
    def __exit__(
        self,
        exc_type: typing.Optional[builtins.type[BaseException]],
        exc_value: typing.Optional[BaseException],
        traceback: typing.Optional[types.TracebackType],
    ) -> bool:
        """stop(); exceptions pass on."""

class LicenseMenu:
    """An interactive licence menu for the terminal. `header` is the question above its entries. Add entries in the
    order they are to appear with the builder methods, each of which returns the menu, then call run()."""

    def __init__(
        self, config: LicenseConfig, *, header: str, cache_config: typing.Optional[CacheConfig] = None
    ) -> None: ...
    def prompt_key(self, label: str, message: str) -> LicenseMenu:
        """Adds an entry that asks for a licence key with `message` and installs what the user types. Returns the
        menu."""
    def prompt(
        self, label: str, message: str, transform: collections.abc.Callable[[str], str | None]
    ) -> LicenseMenu:
        """Adds an entry that asks with `message` and calls transform(text) with the trimmed answer; the str it
        returns is installed, None goes back to the menu. Blank answers do not call it. Returns the menu."""
    def prompt_then_key(
        self, label: str, message: str, request: collections.abc.Callable[[str], None], key_message: str
    ) -> LicenseMenu:
        """Adds an entry that asks with `message`, calls request(text) with the trimmed answer (for example to have
        a key sent by e-mail), then asks for the key with `key_message` and installs it. Returns the menu."""
    def action(self, label: str, callback: collections.abc.Callable[[], str | None]) -> LicenseMenu:
        """Adds an entry that calls callback() without arguments; the str it returns is installed, None goes back
        to the menu. Returns the menu."""
    def install_file(
        self, label: str, message: str, *, key_message: str = "License key for this file: "
    ) -> LicenseMenu:
        """Adds an entry that asks for the path of a licence file with `message` and installs the file's text.
        Quotes around the path, as a terminal leaves them when a file is dragged into it, are removed. When the file
        is encrypted (a Keygen licence or machine file checked out for a machine without network), the entry asks
        for its licence key with `key_message`; backing out of that prompt goes back to the menu. Returns the
        menu."""
    def uninstall(self, label: str) -> LicenseMenu:
        """Adds an entry that removes the installed licence after a confirmation, keeping this machine's seat. It
        is greyed out while no licence is installed. Returns the menu."""
    def uninstall_and_release_seat(self, label: str) -> LicenseMenu:
        """Adds an entry that removes the installed licence after a confirmation and frees this machine's seat at
        the provider's service. It is greyed out while no licence is installed. Returns the menu."""
    def exit_label(self, label: str) -> LicenseMenu:
        """Sets the label of the last entry, which leaves the menu ("Cancel" unless set). Returns the menu."""
    def installed_hint(self, text: str) -> LicenseMenu:
        """Sets the line printed under the licence's panel after a successful install ("License installed." unless
        set). Returns the menu."""
    def show_installed(self) -> LicenseMenu:
        """Shows the installed licence and this machine's fingerprint above the menu. Returns the menu."""
    def run(self) -> typing.Optional[ResolvedLicense]:
        """Runs the menu in the terminal until an install succeeds, returning the installed ResolvedLicense, or
        until the user leaves, returning None. Failures of entries are shown in red and the menu goes on; a failure
        of the terminal or of reading the store raises, and so does what a callback raises that is no Exception
        (KeyboardInterrupt, SystemExit), once the terminal is restored."""

def install(
    config: LicenseConfig,
    key_or_file_contents: str,
    license_key: typing.Optional[str] = None,
    *,
    cache_config: typing.Optional[CacheConfig] = None,
) -> ResolvedLicense:
    """Installs a licence from a key or the whole text of a licence file (surrounding white space is ignored) and
    returns it. A licence that is already installed is returned as stored. An encrypted Keygen licence file (what a
    connected device checks out for a machine without network) needs its `license_key`: it decrypts the file, which
    is then stored as given, without network, with the key beside it."""

def uninstall(
    config: LicenseConfig,
    id_or_key: str,
    *,
    release_seat: bool = False,
    cache_config: typing.Optional[CacheConfig] = None,
) -> None:
    """Removes the installed licence whose identifier or key is `id_or_key`. With release_seat=True an online
    provider also frees this machine's seat, best effort. Raises LicenseNotFoundError when nothing matches."""

def installed(config: LicenseConfig) -> builtins.list[builtins.dict[builtins.str, typing.Any]]:
    """Lists the installed licences as dictionaries with "path" and "license", without any network access."""

def status(
    config: LicenseConfig, *, cache_config: typing.Optional[CacheConfig] = None
) -> builtins.list[ResolvedLicense]:
    """Lists the installed licences, each resolved again now (online providers ask their service)."""

def activation_request(config: LicenseConfig, license_key: str) -> str:
    """The text a machine without network hands to a connected device or to the vendor's portal to get its licence
    (made without network; README "Machines without network"). Keygen: a JSON document naming the account, the
    product and this machine, with the licence key, which is a secret: hand it over as you would the key itself; the
    connected device activates the machine and checks out its machine file, which install() then takes.
    LicenseSpring: the offline activation request file for the vendor's portal. Quellfern and Devolens: a JSON note
    naming this machine (the configuration's machine_id, else its fingerprint) for the vendor to make the licence
    file for."""

def deactivation_request(config: LicenseConfig, id_or_key: str) -> str:
    """Removes the installed licence whose identifier or key is `id_or_key`, then returns the text that frees its
    seat from a connected device: Keygen, the machine's ID and fingerprint; LicenseSpring, the offline deactivation
    request file; Quellfern and Devolens, a JSON note naming the licence and this machine for the vendor. Raises
    LicenseNotFoundError when nothing matches; when the removal fails it raises and no text is given."""

# The submodule `utils` (`from quellfern_license_manager import utils`, or
# `import quellfern_license_manager.utils`), described as a module-typed
# attribute.
class _Utils(types.ModuleType):
    @staticmethod
    def get_fingerprint() -> str: ...
    @staticmethod
    def get_machine_payload() -> builtins.dict[builtins.str, typing.Any]: ...
    @staticmethod
    def is_terminal() -> bool:
        """True when both standard input and standard output are connected to a terminal. Call it before building a
        LicenseMenu, whose run() assumes an interactive terminal."""
    @staticmethod
    def signature_headers(
        method: str,
        url: str,
        body: bytes,
        secret: bytes,
        components: collections.abc.Sequence[str],
        *,
        key_id: typing.Optional[str] = None,
        created: typing.Optional[int] = None,
        expires: typing.Optional[int] = None,
        nonce: typing.Optional[str] = None,
        tag: typing.Optional[str] = None,
    ) -> builtins.list[tuple[str, str]]:
        """Signs one of the application's own HTTP requests with an HTTP message signature (RFC 9421, label
        "sig1", algorithm hmac-sha256, keyed with `secret`) and returns the header fields to add to it as (name,
        value) pairs: "Content-Digest" (SHA-256 of `body`, RFC 9530) when "content-digest" is covered, then
        "Signature-Input" and "Signature".

        `components` names the covered components in the order they are signed, from "@method", "@authority",
        "@path" and "content-digest"; any other name raises RuntimeError "Unsupported covered component: ...".
        `url` must be absolute, with a host. key_id, created, expires (Unix seconds), nonce and tag are written
        into the signature parameters when given; nothing is filled in by itself, so the same arguments always
        give the same fields."""

utils: _Utils
