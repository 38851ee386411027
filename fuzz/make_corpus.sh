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

# The stand-in server's scene: operations in the harness's encoding (see
# scene.cpp). A selector byte is the operation plus the client times 8.
B() { printf '\\x%02x' $(($1 & 255)); }
S() { B $(($1 >> 8)); B "$1"; }
L() { S $(($1 >> 16 & 0xFFFF)); S $(($1 & 0xFFFF)); }
T() { B ${#1}; printf '%s' "$1"; }
connect() { B $((0 | $1 << 3)); B "$2"; }  # client, kind (3: no handshake)
request() { B $((1 | $1 << 3)); B "$2"; } # client, entry of the protocol's table
hang_up() { B $((3 | $1 << 3)); }
later() { B 4; B "$1"; }                  # 8 ms units
press() { B 5; S "$1"; S "$2"; B "$3"; }
draw() { B 6; }
tab=$((0x20000001)) widget=$((0x10000001)) block=$((0x40000001))
shown_tab() { echo "$(request "$1" 5)$(request "$1" 7)$(S 1)$(B 0)$(L 0)"; }
seed scene manager-and-app "$(connect 0 1)$(connect 1 0)\
$(request 0 1)$(B 2)$(S 0)$(S 0)$(S 320)$(S 20)$(B 1)$(S 0)$(S 20)$(S 320)$(S 220)$(B 1)\
$(request 0 2)$(L 2)$(B 1)$(shown_tab 1)$(request 1 8)$(S 1)$(B 10)$(B 20)$(B 30)$(B 255)\
$(request 1 17)$(S 1)$(S 5)$(S 5)$(S 100)$(S 20)$(L 0)$(L 11)$(T Hello)$(B 0)$(B 0)$(B 0)\
$(request 1 19)$(S 1)$(S 5)$(S 40)$(S 80)$(S 30)$(L 2048)$(L 12)$(T icon.tga)$(T OK)$(B 0)$(B 0)$(B 0)$(B 200)$(B 200)$(B 200)$(B 255)\
$(request 1 15)$(S 1)$(S 100)$(S 5)$(L 0)$(L 13)$(T alpha.tga)\
$(request 1 20)$(S 1)$(S 200)$(S 100)$(S 50)$(S 50)$(L 0)$(L 14)$(B 255)$(B 0)$(B 0)$(B 128)\
$(press 30 65 1)$(press 30 65 0)$(draw)$(request 1 26)$(L 5)$(L 10)$(B 1)$(later 10)\
$(request 1 9)$(S 1)$(S 65516)$(S 0)$(L 15)$(L 3)$(later 20)$(request 1 27)$(S 1)$(draw)\
$(request 0 4)$(L 2)$(request 0 3)$(B 1)$(B 0)$(request 0 28)$(L 2)$(hang_up 1)"
seed scene blocks-and-drawables "$(connect 0 0)$(shown_tab 0)\
$(request 0 13)$(S 64)$(S 64)$(B 1)$(T '~/shm/a')\
$(request 0 21)$(S 1)$(S 0)$(S 0)$(S 64)$(S 64)$(L $block)$(L 0)$(L 20)$(draw)\
$(B 7)$(B 2)$(draw)\
$(request 0 21)$(S 1)$(S 70)$(S 0)$(S 2)$(S 2)$(L 0)$(L 0)$(L 21)\
$(request 0 22)$(L $((widget + 1)))$(L 0)$(L 0)$(S 16)0123456789abcdef$(draw)\
$(request 0 14)$(L $block)$(request 0 13)$(S 64)$(S 64)$(B 0)$(T '~/shm/../shm/b')"
seed scene tabs-and-widgets "$(connect 0 0)$(shown_tab 0)$(request 0 5)\
$(request 0 17)$(S 1)$(S 0)$(S 0)$(S 60)$(S 20)$(L 259)$(L 0)$(T 'a long text that wraps')$(B 9)$(B 9)$(B 9)\
$(request 0 7)$(S 2)$(B 1)$(L 5)$(later 5)$(draw)$(later 20)\
$(request 0 10)$(S 1)$(S 100)$(S 100)$(S 0)$(S 0)$(B 1)$(request 0 11)$(S 1)$(S 1)$(S 2)$(S 3)$(S 4)\
$(request 0 12)$(request 0 23)$(L $widget)$(B 0)$(request 0 24)$(L $widget)$(S 10)$(S 10)\
$(request 0 18)$(L $widget)$(L 0)$(T changed)$(request 0 16)$(L $widget)$(T icon.tga)\
$(request 0 25)$(request 0 6)$(S 1)$(L 1)$(draw)"
seed scene buses "$(connect 0 0)$(connect 1 0)$(request 0 29)$(T news)$(L 30)\
$(request 1 31)$(T news)$(request 1 32)$(T news)$(request 1 31)$(T news)$(hang_up 1)\
$(request 0 30)$(T news)$(request 0 31)$(L 0)"
# Sizes whose byte counts wrap in a 32-bit size_t: a 32768 x 32768
# drawable (4 GiB, wraps to 0) updated far inside, and a block whose bytes
# wrap to 4, which a block file would hold.
seed scene size-wraps "$(connect 0 0)$(shown_tab 0)\
$(request 0 21)$(S 1)$(S 0)$(S 0)$(S 32768)$(S 32768)$(L 0)$(L 0)$(L 0)\
$(request 0 22)$(L $widget)$(L $((0x3FFFFFF0)))$(L 0)$(S 12)0123456789ab\
$(request 0 13)$(S 33025)$(S 65026)$(B 0)$(T '~/shm/a')\
$(request 0 21)$(S 1)$(S 0)$(S 0)$(S 0)$(S 0)$(L $block)$(L 0)$(L 0)$(draw)"
# Raw frames: a late handshake, a request of the wrong types, an unknown
# code, a frame too short for its answer port.
raw() { B $((2 | $1 << 3)); S $(($2)); }
seed scene raw-frames "$(connect 0 3)$(raw 0 20)\\x03\\x80\\x00\\x00\\x00\\x03\\x80\\x00\\x00\\x01\\x03\\x00\\x00\\x00\\x00\\x04a\\x00\
$(raw 0 12)\\x03\\x80\\x00\\x00\\x05\\x03\\x80\\x00\\x00\\x03\\x04x\\x00$(raw 0 10)\\x03\\x7f\\x00\\x00\\x00\\x03\\x80\\x00\\x00\\x03\
$(raw 0 5)\\x03\\x80\\x00\\x00\\x05$(connect 1 2)$(request 1 0)$(L 1)$(T again)"

# Control commands, one a line: every command, well formed and not.
seed control every-command 'tap 5 5\npress OK\npress "Hello"\nwait Hello 100\nwait "Twice" 10\ndrag 1 1 100 100 50\nexpect screen.png 3\nscreenshot shot.png\ndump\nhelp\n# a comment\n\nquit\n'
seed control press-errors 'press Twice\npress nothing\n'
seed control wait-timeout 'wait "not there" 200\n'
seed control bad-usage 'tap 1\ntap 999 5\ndrag 1 1 1\ndrag 1 1 2 2 -5\nwait\nwait x 9999999\nexpect\nexpect screen.png 300\nscreenshot\nnope\n'
seed control quoted '  press "icon.tga"  \r\nwait "Hello" 0\n"\n'
seed control expect-differs 'expect shot.png\nscreenshot shot.png\ntap 100 100\nexpect shot.png 0\n'
seed control time-and-gone 'sleep 20\ngone Hello 50\ngone "not there"\nrepainted 30\ntap 100 100\nrepainted 0\nsleep -1\nsleep\ngone\n'
