#!/bin/sh
# Spoken test audio, made with espeak-ng, flite and sox: make_audio.sh OUTDIR
set -eu
out=$1
mkdir -p "$out"
cd "$out"
say() { espeak-ng -v en-us -s 140 -w "$1.wav" "$2"; }
# flite's clearest voice, at espeak-ng's rate so that the two join.
speak() { flite -voice slt -t "$2" -o "$1-16k.wav" && sox "$1-16k.wav" -r 22050 "$1.wav" && rm "$1-16k.wav"; }

say dentist "remind me to call the dentist on friday"
say one "buy milk and eggs tomorrow morning"
say two "pay the electricity bill next week"
say three "book a table for dinner at seven"
say four "send the report to my manager today"
say five "pick up the kids from school at three"
say six "water the plants every sunday"
say seven "renew my passport before june"
say eight "call mom on her birthday"
say nine "take out the trash tonight"
# What the trigger is spotted in, and the dictated task, by flite: the
# spotter does not hear espeak-ng's voice.
speak milk "buy milk tomorrow at nine"
speak trigger "remind me to buy milk tomorrow at nine"
speak plants "water the plants every sunday"
speak remind "remind me"
speak rest "to pay the rent on monday"
sox -n -r 22050 -c 1 -b 16 gap.wav trim 0 1.5
sox -n -r 22050 -c 1 -b 16 lead.wav trim 0 0.5

# The dictation phrase in four device formats, with half a second of silence
# either side.
sox lead.wav dentist.wav lead.wav spoken.wav
sox spoken.wav -r 48000 -c 2 -b 16 -e signed-integer -t raw dentist-s16-48000-2.raw
# 24-bit samples in 32-bit containers, low three bytes (ALSA's S24_LE).
sox spoken.wav -r 44100 -c 1 -b 32 -e signed-integer -t raw s32.raw
python3 -c 'import array, sys; a = array.array("i", open(sys.argv[1], "rb").read()); \
open(sys.argv[2], "wb").write(array.array("i", (x >> 8 for x in a)).tobytes())' s32.raw dentist-s24-44100-1.raw
sox spoken.wav -r 8000 -c 1 -b 8 -e unsigned-integer -t raw dentist-u8-8000-1.raw
sox spoken.wav -r 22050 -c 1 -b 32 -e floating-point -t raw dentist-f32-22050-1.raw

# Three phrases with 1.5 s between them, at 16 kHz.
sox lead.wav one.wav gap.wav two.wav gap.wav three.wav lead.wav -r 16000 -c 1 -b 32 -e floating-point \
  -t raw three-f32-16000-1.raw
# 61 seconds: the phrase, then silence.
sox dentist.wav -r 48000 -c 2 -b 16 -e signed-integer -t raw long-s16-48000-2.raw pad 0 59
# Nothing said.
sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw silence-s16-48000-2.raw trim 0 3
# A 440 Hz tone to compare resampling with sox's own.
sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw tone-s16-48000-2.raw synth 1 sine 440 vol 0.5
sox -r 48000 -c 2 -b 16 -e signed-integer -t raw tone-s16-48000-2.raw -r 16000 -c 1 -b 32 -e floating-point \
  -t raw tone-sox-16000.raw
sox -n -r 44100 -c 1 -b 32 -e floating-point -t raw tone-f32-44100-1.raw synth 1 sine 440 vol 0.5
sox -r 44100 -c 1 -b 32 -e floating-point -t raw tone-f32-44100-1.raw -r 16000 -b 32 -e floating-point \
  -t raw tone44-sox-16000.raw
# The ten task phrases at 48 kHz stereo, with their words beside them.
for p in dentist one two three four five six seven eight nine; do
  sox lead.wav "$p.wav" lead.wav -r 48000 -c 2 -b 16 -e signed-integer -t raw "phrase-$p.raw"
done
# A dictated task at 48 kHz stereo; a task after the trigger phrase, then
# one without it, at 16 kHz for listening.
sox lead.wav milk.wav lead.wav -r 48000 -c 2 -b 16 -e signed-integer -t raw milk-s16-48000-2.raw
sox lead.wav trigger.wav gap.wav gap.wav plants.wav lead.wav -r 16000 -c 1 -b 32 -e floating-point \
  -t raw trigger-f32-16000-1.raw
# The trigger said across two utterances.
sox lead.wav remind.wav gap.wav rest.wav lead.wav -r 16000 -c 1 -b 32 -e floating-point -t raw split-f32-16000-1.raw
touch stamp
