# Sourced by scripts/test, scripts/demo, scripts/render-docs, scripts/package
# and bench/run:
# installs the Debian packages a script needs.

# ensure_packages NAME...: installs the packages that are missing with
# apt-get when run as root; otherwise names them and ends the script.
ensure_packages() {
  local script missing=() p
  script="$(basename "$(dirname "$0")")/$(basename "$0")"
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "$script: missing packages: ${missing[*]} (run as root or install them)" >&2
    exit 1
  fi
  echo "$script: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# The package of clang's runtime libraries (sanitizers, libFuzzer) that
# belongs to the installed clang, e.g. libclang-rt-14-dev for clang 14.
clang_runtime_package() {
  echo "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
}
