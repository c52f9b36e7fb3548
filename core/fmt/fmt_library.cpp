// fmt's compiled part, built once per build tree into the static library
// qlm_fmt that every target of the project links. Debian ships fmt as a shared
// library only; the module must not need it, and fmt's header-only mode would
// compile all of this again into every unit that formats.
//
// The functions fmt's headers declare are defined by fmt/format-inl.h; the
// templates they leave to the library are instantiated here for char, the only
// character type the project formats.
#include <fmt/format-inl.h>

#include <locale>

FMT_BEGIN_NAMESPACE
namespace detail {

template auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template locale_ref::locale_ref(const std::locale& loc);
template auto locale_ref::get<std::locale>() const -> std::locale;
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;

}  // namespace detail
FMT_END_NAMESPACE
