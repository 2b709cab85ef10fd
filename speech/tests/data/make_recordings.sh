#!/bin/sh
# Remakes the fixed task recordings here: flite's slt voice, 16 kHz mono
# signed 16-bit raw. They are committed so that a change of flite does not
# change what the decoding check hears.
set -eu
cd "$(dirname "$0")"
# say NAME SENTENCE
say() {
  flite -voice slt -t "$2" -o "$1.wav"
  sox "$1.wav" -t raw -e signed-integer -b 16 "$1.raw"
  rm "$1.wav"
}
n=0
while read -r sentence; do
  n=$((n + 1))
  say "task-$n" "$sentence"
done <<'SENTENCES'
remind me to call the dentist on friday at five
buy milk tomorrow
pay the rent on monday
water the plants every sunday
take out the trash tonight
call mom tomorrow at six pm
book a table for dinner on saturday
send the report to my manager
pick up the kids at half past three
walk the dog every morning
SENTENCES
# A task with a word the task corpus never has.
say open-1 "call the locksmith on monday"
