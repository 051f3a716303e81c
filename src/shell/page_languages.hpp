#pragma once
// The languages the webview offers the page (its navigator.languages), from the locale variables.
#include <string>
#include <vector>

#include "lib/env.hpp"

namespace ql::shell {

// One locale name ("fr_FR.UTF-8@euro", "pt_BR", "C") as a language tag ("fr-FR", "pt-BR", "en"): the
// codeset and modifier go, "_" becomes "-", and the C and POSIX locales read as English. Empty when the
// name holds no language.
std::string language_tag(std::string_view locale_name);

// As gettext picks the message language: the first set one of LC_ALL, LC_MESSAGES and LANG is the locale;
// LANGUAGE (a ":"-separated list) comes first unless that locale is C or POSIX. Never empty: "en" when
// nothing names a language.
std::vector<std::string> page_languages(const EnvSource& env);

}  // namespace ql::shell
