#!/usr/bin/env bash
# Fuzzes the SIP parser for a bounded time in the shared fuzz build folder (the libraries
# are instrumented too, so coverage guides the search), seeded from the RFC 4475 torture
# messages.
# Usage: sip/fuzz/run.sh [seconds]   (default 30)
set -euo pipefail
dir=$(dirname "$0")
exec bash "$dir/../../scripts/lib/fuzz-target.sh" sip_parser_fuzz "${1:-30}" "$dir/../tests/data/rfc4475"
