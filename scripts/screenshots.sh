#!/usr/bin/env bash
# Saves a picture of every form, in English and Chinese, into build/screenshots/, with
# the forms on a real X display (Xvfb, the xcb platform) and real fonts. Fails when a
# picture is missing or of one colour. Look at the pictures after a change to a form.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
out="$build/screenshots"
cmake --build "$build" --target forms_screenshots > /dev/null
rm -rf "$out"
mkdir -p "$out"
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
# The README's sample, so that its pictures show the templates as they are today.
sample="$runtime/sample"
bash "$root/examples/make-sample.sh" "$sample" > /dev/null 2>&1 || sample=""
env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime" CALVENDRIX_SAMPLE_DIR="$sample" \
  timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" \
  "$build/tests/forms_screenshots" "$out"
echo "screenshots: $(find "$out" -name '*.png' | wc -l) pictures in $out"
