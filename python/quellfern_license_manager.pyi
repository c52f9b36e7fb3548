"""Type information for the quellfern_license_manager extension module."""

import builtins
import collections.abc
import datetime
import types
import typing

__all__: builtins.list[builtins.str]
__version__: str

class CacheConfig:
    """CacheConfig(max_age, stale_if_error)
    --

    How long answers of the licence services may be reused: `max_age` without
    asking the service again, `stale_if_error` longer when the service fails.
    Both are kept in whole seconds; both zero turns the cache off.
    """

    def __init__(self, max_age: datetime.timedelta, stale_if_error: datetime.timedelta) -> None: ...

class LicenseError(RuntimeError):
    """Base class of the license errors."""

class LicenseNotFoundError(LicenseError):
    """No license is installed for the configured product, or the menu was cancelled."""

@typing.final
class LicenseConfig:
    """What a client declares about its licensing: the provider, and the account
    and product it is licensed under. Build one with the static constructors."""

    @staticmethod
    def keygen(*, account: str, product: str) -> LicenseConfig:
        """A Keygen licence: the account ID or alias, and the product ID or name."""
    @staticmethod
    def quellfern(*, account: str, product: str) -> LicenseConfig:
        """A Quellfern offline key: the issuing account's ID or alias, and the product ID."""
    @staticmethod
    def licensespring(*, product_code: str) -> LicenseConfig:
        """A LicenseSpring licence: the product code, which also selects the account."""
    @staticmethod
    def devolens(*, product_id: int) -> LicenseConfig:
        """A Devolens activation file: the product ID (unsigned 32-bit)."""
    @property
    def provider(self) -> str:
        """"keygen", "quellfern", "licensespring" or "devolens"."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

class LicenseFinder:
    """LicenseFinder(config, *, cache_config=None)
    --

    Looks for licences in environment variables and in the installed store, in
    the order the steps were added.
    """

    def __init__(self, config: LicenseConfig, *, cache_config: typing.Optional[CacheConfig] = None) -> None: ...
    def check_env(self, var: str) -> LicenseFinder:
        """Adds a step that reads a key or licence file from the environment variable `var`."""
    def check_installed(self) -> LicenseFinder:
        """Adds a step that visits the installed licences."""
    def candidates(self) -> Candidates:
        """Reads the variables and the store now; resolves one licence per iteration."""
    def find(self) -> typing.Optional[ResolvedLicense]:
        """The first licence that can be used here and now (is_valid), or None.

        Candidates are resolved lazily in step order and the search stops at the
        first valid one; those it passes over have been resolved as usual (an
        online key may have activated this machine on the way)."""

@typing.final
class Candidates:
    """The licences a LicenseFinder found, resolved one at a time."""

    def __iter__(self) -> Candidates: ...
    def __next__(self) -> ResolvedLicense: ...

@typing.final
class ResolvedLicense:
    """One licence as resolved from a source."""

    @property
    def license(self) -> typing.Optional[builtins.dict[builtins.str, typing.Any]]:
        """The licence data as a dictionary, or None when nothing could be read."""
    @property
    def id(self) -> typing.Optional[str]:
        """The provider's identifier of the licence; what uninstall() takes."""
    @property
    def expiry(self) -> datetime.datetime | None:
        """When the licence expires (timezone-aware UTC), or None."""
    @property
    def lease_expiry(self) -> datetime.datetime | None:
        """When this machine's lease on a Keygen online licence runs out, or None."""
    @property
    def licensee_name(self) -> typing.Optional[str]:
        """Whom the licence was issued to, or None."""
    @property
    def licensee_email(self) -> typing.Optional[str]:
        """The licensee's e-mail address, or None."""
    @property
    def source(self) -> builtins.dict[builtins.str, typing.Any]:
        """Where the licence was found: {"kind": "env", "var": ...} or {"kind": "installed", "path": ...}."""
    @property
    def licensed_to(self) -> typing.Optional[str]:
        """The licensee as shown in licence panels, or None."""
    @property
    def problem(self) -> typing.Optional[str]:
        """None when the licence can be used here and now; otherwise one line saying why not.

        The reasons, first one that applies: the key or file could not be read
        or trusted, the licence service did not call it valid, blocked or not
        enabled at the vendor, expired, issued for other machines, the system
        clock turned back. Judged again at each access."""
    @property
    def is_valid(self) -> bool:
        """True when there is licence data and no problem."""
    def pretty_format(self, show_key: bool = False) -> str:
        """The licence panel as text."""
    def pretty_print(self, show_key: bool = False) -> None:
        """Writes the licence panel to the process's standard output."""

class LicenseMenu:
    """LicenseMenu(config, *, header, cache_config=None)
    --

    An interactive licence menu for the terminal. `header` is the question
    above its entries. Add entries in the order they are to appear with the
    builder methods, each of which returns the menu, then call run().
    """

    def __init__(
        self, config: LicenseConfig, *, header: str, cache_config: typing.Optional[CacheConfig] = None
    ) -> None: ...
    def prompt_key(self, label: str, message: str) -> LicenseMenu:
        """Adds an entry that asks for a licence key and installs what the user types."""
    def prompt(
        self, label: str, message: str, transform: collections.abc.Callable[[str], str | None]
    ) -> LicenseMenu:
        """Adds an entry that asks, passes the trimmed answer to `transform` and installs the str it returns."""
    def prompt_then_key(
        self, label: str, message: str, request: collections.abc.Callable[[str], None], key_message: str
    ) -> LicenseMenu:
        """Adds an entry that asks, tells `request` the trimmed answer, then asks for the key and installs it."""
    def action(self, label: str, callback: collections.abc.Callable[[], str | None]) -> LicenseMenu:
        """Adds an entry that installs the str `callback()` returns; None goes back to the menu."""
    def install_file(self, label: str, message: str) -> LicenseMenu:
        """Adds an entry that asks for a licence file's path and installs the file's text."""
    def uninstall(self, label: str) -> LicenseMenu:
        """Adds an entry that removes the installed licence, keeping this machine's seat."""
    def uninstall_and_release_seat(self, label: str) -> LicenseMenu:
        """Adds an entry that removes the installed licence and frees this machine's seat."""
    def exit_label(self, label: str) -> LicenseMenu:
        """Sets the label of the entry that leaves the menu ("Cancel" unless set)."""
    def installed_hint(self, text: str) -> LicenseMenu:
        """Sets the line printed under the panel after an install ("License installed." unless set)."""
    def show_installed(self) -> LicenseMenu:
        """Shows the installed licence and this machine's fingerprint above the menu."""
    def run(self) -> typing.Optional[ResolvedLicense]:
        """Runs the menu: the installed licence after a successful install, None when the user leaves."""

def install(
    config: LicenseConfig, key_or_file_contents: str, *, cache_config: typing.Optional[CacheConfig] = None
) -> ResolvedLicense:
    """Installs a licence from a key or the whole text of a licence file and returns it."""

def uninstall(
    config: LicenseConfig,
    id_or_key: str,
    *,
    release_seat: bool = False,
    cache_config: typing.Optional[CacheConfig] = None,
) -> None:
    """Removes the installed licence whose identifier or key is `id_or_key`."""

def installed(config: LicenseConfig) -> builtins.list[builtins.dict[builtins.str, typing.Any]]:
    """Lists the installed licences ("path" and "license") without network access."""

def status(
    config: LicenseConfig, *, cache_config: typing.Optional[CacheConfig] = None
) -> builtins.list[ResolvedLicense]:
    """Lists the installed licences, each resolved again now."""

class _Utils(types.ModuleType):
    @staticmethod
    def get_fingerprint() -> str: ...
    @staticmethod
    def get_machine_payload() -> builtins.dict[builtins.str, typing.Any]: ...
    @staticmethod
    def is_terminal() -> bool:
        """True when both standard input and standard output are connected to a terminal."""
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
    ) -> builtins.list[tuple[str, str]]: ...

utils: _Utils
