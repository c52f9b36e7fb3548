"""Checks a registry's public keys with the libraries that verify signatures with
them at run time: OpenSSL (libcrypto) for RSA keys, libsodium for Ed25519 keys.
Both are loaded through ctypes from the build machine, which has them to build
the library at all."""

import ctypes
import ctypes.util

MINIMUM_RSA_BITS = 2048
EVP_PKEY_RSA = 6  # NID_rsaEncryption


class KeyCheckUnavailable(Exception):
    pass


def _load(name, sonames):
    candidates = [ctypes.util.find_library(name), *sonames]
    for candidate in candidates:
        if not candidate:
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError:
            continue
    raise KeyCheckUnavailable(f"cannot load lib{name} to check the registry's keys")


class KeyChecker:
    """Loads the two libraries on first use; each check returns None for a good
    key or the reason it is refused."""

    def __init__(self):
        self._crypto = None
        self._sodium = None

    def _libcrypto(self):
        if self._crypto is None:
            crypto = _load("crypto", ["libcrypto.so.3"])
            crypto.d2i_PUBKEY.restype = ctypes.c_void_p
            crypto.d2i_PUBKEY.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_long]
            crypto.EVP_PKEY_get_base_id.restype = ctypes.c_int
            crypto.EVP_PKEY_get_base_id.argtypes = [ctypes.c_void_p]
            crypto.EVP_PKEY_get_bits.restype = ctypes.c_int
            crypto.EVP_PKEY_get_bits.argtypes = [ctypes.c_void_p]
            crypto.EVP_PKEY_CTX_new.restype = ctypes.c_void_p
            crypto.EVP_PKEY_CTX_new.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
            crypto.EVP_PKEY_public_check.restype = ctypes.c_int
            crypto.EVP_PKEY_public_check.argtypes = [ctypes.c_void_p]
            crypto.EVP_PKEY_CTX_free.argtypes = [ctypes.c_void_p]
            crypto.EVP_PKEY_free.argtypes = [ctypes.c_void_p]
            self._crypto = crypto
        return self._crypto

    def _libsodium(self):
        if self._sodium is None:
            sodium = _load("sodium", ["libsodium.so.23"])
            if sodium.sodium_init() < 0:
                raise KeyCheckUnavailable("libsodium could not be initialised")
            sodium.crypto_core_ed25519_is_valid_point.restype = ctypes.c_int
            sodium.crypto_core_ed25519_is_valid_point.argtypes = [ctypes.c_char_p]
            self._sodium = sodium
        return self._sodium

    def ed25519(self, key):
        """The 32 raw bytes of an Ed25519 key."""
        if len(key) != 32:
            return "an Ed25519 key has 32 bytes"
        # Canonical, on the curve, in the prime-order subgroup and not of small
        # order: the keys libsodium verifies anything with.
        if self._libsodium().crypto_core_ed25519_is_valid_point(key) != 1:
            return "the Ed25519 key is not a valid curve point"
        return None

    def rsa(self, der):
        """A DER SubjectPublicKeyInfo, as the library hands it to OpenSSL."""
        crypto = self._libcrypto()
        buffer = ctypes.create_string_buffer(der, len(der))
        cursor = ctypes.c_void_p(ctypes.addressof(buffer))
        key = crypto.d2i_PUBKEY(None, ctypes.byref(cursor), len(der))
        if not key:
            return "OpenSSL cannot load the key"
        try:
            if cursor.value != ctypes.addressof(buffer) + len(der):
                return "OpenSSL cannot load the key (bytes follow it)"
            if crypto.EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA:
                return "the key is not an RSA key"
            bits = crypto.EVP_PKEY_get_bits(key)
            if bits < MINIMUM_RSA_BITS:
                return f"the RSA key has {bits} bits, fewer than {MINIMUM_RSA_BITS}"
            context = crypto.EVP_PKEY_CTX_new(key, None)
            if not context:
                return "OpenSSL cannot check the key"
            try:
                if crypto.EVP_PKEY_public_check(context) != 1:
                    return "OpenSSL finds the RSA key invalid"
            finally:
                crypto.EVP_PKEY_CTX_free(context)
            return None
        finally:
            crypto.EVP_PKEY_free(key)
