#!/usr/bin/env bash
# Checks that an agent program exports the ZNTClientAPI symbols from its executable.
set -euo pipefail
binary=$1
symbols=$(nm -DC --defined-only "$binary")
status=0
for want in \
  'ZNTClientAPI::ZNTClientAPI()' \
  'ZNTClientAPI::ZNTClientAPI(ZNTClientAPI const&)' \
  'ZNTClientAPI::ZNTClientAPI(ZNTClientAPI&&)' \
  'ZNTClientAPI::operator=(ZNTClientAPI const&)' \
  'ZNTClientAPI::operator=(ZNTClientAPI&&)' \
  'vtable for ZNTClientAPI' \
  'ZNTClientAPI::CARD_TYPE_14443A' \
  'ZNTClientAPI::CARD_TYPE_IDCARD'; do
  if ! grep -qF -- " $want" <<<"$symbols"; then
    echo "missing export: $want"
    status=1
  fi
done
exit $status
