#!/bin/sh
# Links the speech model set into the "models" folder beside a development
# build's executables: setup.sh [DIR...] (default build/release/speech).
#
# PocketSphinx builds take Debian's US English model (pocketsphinx-en-us).
# ORVEL_TASK_MODEL names the folder where the build wrote the task-language
# model (task.lm, task.dict, interpolated.dict); it is linked in beside the generic model.
# whisper.cpp builds need ggml-base.en-q5_1.bin, which Orvel does not ship:
# name it in ORVEL_WHISPER_MODEL and it is linked in beside the others.
# ORVEL_SPEECH_MODULE names the build's engine module, which speech opens
# beside the executable; it is linked into DIR unless it is already there.
set -eu

sphinx=/usr/share/pocketsphinx/model/en-us
[ "$#" -gt 0 ] || set -- "$(dirname "$0")/../build/release/speech"

for dir in "$@"; do
  mkdir -p "$dir/models"
  if [ -d "$sphinx" ]; then
    ln -sfn "$sphinx/en-us" "$dir/models/en-us"
    ln -sf "$sphinx/en-us.lm.bin" "$dir/models/en-us.lm.bin"
    ln -sf "$sphinx/cmudict-en-us.dict" "$dir/models/cmudict-en-us.dict"
  else
    echo "setup.sh: $sphinx is missing; install pocketsphinx-en-us" >&2
  fi
  if [ -n "${ORVEL_TASK_MODEL:-}" ] && [ -f "$ORVEL_TASK_MODEL/task.lm" ]; then
    ln -sf "$ORVEL_TASK_MODEL/task.lm" "$dir/models/task.lm"
    ln -sf "$ORVEL_TASK_MODEL/task.dict" "$dir/models/task.dict"
    ln -sf "$ORVEL_TASK_MODEL/interpolated.dict" "$dir/models/interpolated.dict"
  fi
  if [ -n "${ORVEL_WHISPER_MODEL:-}" ]; then
    ln -sf "$(realpath "$ORVEL_WHISPER_MODEL")" "$dir/models/ggml-base.en-q5_1.bin"
  fi
  if [ -n "${ORVEL_SPEECH_MODULE:-}" ]; then
    module="$dir/$(basename "$ORVEL_SPEECH_MODULE")"
    [ "$ORVEL_SPEECH_MODULE" -ef "$module" ] || ln -sf "$ORVEL_SPEECH_MODULE" "$module"
  fi
done
