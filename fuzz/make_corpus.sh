#!/usr/bin/env bash
# Writes the seed inputs of every fuzz target into corpus/<target>/: the
# cases of the unit tests in the form each target reads. Run it again after
# changing a seed; the fuzzer adds what it finds to a copy in its build tree.
set -euo pipefail
cd "$(dirname "$0")/corpus"

seed() { # seed target name printf-format...
  local target=$1 name=$2
  shift 2
  mkdir -p "$target"
  printf "$@" >"$target/$name"
}
long() { printf '\\x03\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }

# Values: a format selector byte, then a payload.
seed values all-types '\x06\x01\x07\x02\x01\x02\x03\x00\x00\x00\x05\x04hi\x00\x05\x00\x03abc'
seed values message "\\x03$(long 1)$(long 2)\\x04kept\\x00"
seed values empty-string '\x01\x04\x00'
seed values truncated-long '\x02\x03\x00\x00'
seed values unterminated-string '\x01\x04abc'
seed values blob-too-long '\x01\x05\x00\x09abc'
seed values unknown-tag '\x05\x09\x01'

# Receive: a chunk-count byte and that many chunk sizes, then the stream.
seed receive one-frame "\\x00\\x00\\x0e$(long 1)$(long 2)\\x04abc\\x00"
seed receive split-prefix "\\x02\\x01\\x03\\x00\\x0a$(long 5)$(long 6)\\x00\\x05$(long 7)"
seed receive zero-frame '\x01\x02\x00\x00\x00\x02\x01\x09'
seed receive cut-short '\x00\x00\x10\x03\x00'

# Events (even first byte: an event; odd: a reply after the reply port).
seed events init "\\x00$(long $((0x80000000)))$(long 1)$(long $((0x10000005)))$(long 3)$(long 4)\\x01\\x05\\x01\\x02$(long 8)\\x01\\x03\\x01\\x04$(long 11)\\x01\\x05\\x01\\x06$(long 14)\\x01\\x07\\x01\\x08$(long 17)"
seed events resolution "\\x00$(long $((0x80000002)))\\x02\\x00\\x00\\x02\\x00\\x00\\x02\\x01\\xe0\\x02\\x01\\x10"
seed events new-client "\\x00$(long $((0x80000003)))$(long 7)\\x04clock\\x00"
seed events destroyed-client "\\x00$(long $((0x80000004)))$(long 7)\\x01\\x01\\x01\\x02"
seed events exit "\\x02$(long $((0x80000008)))"
seed events reply-error "\\x01$(long 0)$(long $((0x80000001)))$(long $((0xC0000003)))"
seed events reply-widget "\\x01$(long 0)$(long $((0x8000000D)))$(long $((0x10000002)))"
seed events reply-kind "\\x01$(long 0)$(long $((0x80000009)))"

# Registry files.
seed registry every-type 'volume b 7\nw s 65535\nn l 4294967295\ngreeting c 3 hi%%00\nempty c 1 %%00\ndata r 3 %%01%%%%A\nnone r 0 \n'
seed registry blank-and-bad '\n  \nk b 1\nk b 2\nbad x 1\nshort c 5 ab%%00\n'
seed registry encoded 'caf\xc3\xa9 c 12 caf\xc3\xa9 100%%%%%%0A%%00\n'

# Description files.
seed catalogue clock 'program=clock\nicon=clock.tga\n'
seed catalogue no-final-newline 'icon=notes.tga\r\nprogram=notes'
seed catalogue nul-inside 'program=a\x00icon=b\n'
seed catalogue missing-icon 'program=viewer\n'

# Pointer records: a chunk-count byte and the chunk sizes, then the stream.
seed qvfb two-records '\x01\x10\x0a\x00\x00\x00\x14\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\xfe\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00'
seed qvfb split '\x02\x03\x0d\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x09\x09\x09\x09'

# Handshake replies: what follows the handshake port.
seed handshake accepted "$(long 0)$(long $((0x80000001)))$(long $((0xC0000000)))"
seed handshake refused "$(long 0)$(long $((0x80000001)))$(long $((0xC0000003)))"
seed handshake other-kind "$(long 0)$(long $((0x8000000D)))$(long 5)"
seed handshake cut-short "$(long 0)$(long $((0x80000001)))\\x03\\x00"
seed handshake string-instead "$(long 0)\\x04hi\\x00$(long 0)"

# Waits: two bytes of the reply's code, then frames of a port selector, an
# answer byte, a length and that many bytes.
seed wait nothing-before '\x05\x00'
seed wait event-then-port0 '\x05\x00\x01\x00\x04\x03\x00\x00\x00\x07\x00\x05\x00'
seed wait every-port '\x00\x00\x00\x01\x00\x01\x02\x01\x02\x03\x02\x03\x04\x00\x04\x02\x00\x01\xff\x03\x0a\x00'

# Pictures: the decoder's test cases.
tga() { printf '\\x00\\x00\\x%02x\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x' \
  "$1" $(($2 & 255)) $(($2 >> 8)) $(($3 & 255)) $(($3 >> 8)) "$4" "$5"; }
seed tga true-colour "$(tga 2 2 2 24 0)\\xff\\x00\\x00\\x00\\xff\\x00\\x00\\x00\\xff\\xff\\xff\\xff"
seed tga run-length-alpha "$(tga 10 3 1 32 40)\\x81\\x01\\x02\\x03\\x80\\x00\\x09\\x08\\x07\\x00"
seed tga grey "$(tga 3 2 1 8 0)\\x10\\x20"
seed tga colour-mapped '\x00\x01\x01\x00\x00\x02\x00\x18\x00\x00\x00\x00\x02\x00\x01\x00\x08\x00\x01\x02\x03\x04\x05\x06\x01\x00'
seed tga huge-claim "$(tga 2 65535 65535 24 0)"
