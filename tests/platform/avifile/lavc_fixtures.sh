#!/bin/sh
# Makes the compressed test AVIs and, for each, the frames ffmpeg itself
# decodes from it as raw top-down BGR24 (one 64x48 frame after another):
# the independent reference the libavcodec-backed decoder is checked
# against. Run at build time into the build tree; nothing here is committed.
# usage: lavc_fixtures.sh FFMPEG OUTDIR
set -eu
ffmpeg=$1
out=$2
mkdir -p "$out"
src="-f lavfi -i testsrc=size=64x48:rate=10 -t 1"
make() {
  name=$1
  shift
  # shellcheck disable=SC2086
  "$ffmpeg" -nostdin -v error -y $src "$@" "$out/$name.avi"
  "$ffmpeg" -nostdin -v error -y -i "$out/$name.avi" -fps_mode passthrough \
    -f rawvideo -pix_fmt bgr24 "$out/$name.bgr"
}
make mjpeg -c:v mjpeg
# Groups of 4 with 2 B-frames: open groups whose B-frames lean on the
# group before, so decoding from a key frame alone is not enough.
make mpeg4 -c:v mpeg4 -bf 2 -g 4
make xvid -c:v mpeg4 -bf 2 -g 4 -vtag XVID
make h264 -c:v libx264 -preset fast -bf 2 -g 4 -pix_fmt yuv420p
# One group of 40 pictures: a frame deep in it is a long run from its key
# frame (H.264 then decodes on frame threads, the others skip B-frames up
# to near the frame).
src="-f lavfi -i testsrc=size=64x48:rate=10 -t 4"
make mpeg4_long -c:v mpeg4 -bf 2 -g 40
make h264_long -c:v libx264 -preset fast -bf 2 -g 40 -pix_fmt yuv420p
# Other frame sizes: the scaler writes rows in groups of pixels, so widths
# of a multiple of 16 and not (with the odd height and 4:2:2 / 4:4:4
# chroma that take other conversion paths) each get a file; the name gives
# the size.
sized() {
  name=$1
  size=$2
  shift 2
  src="-f lavfi -i testsrc=size=$size:rate=10 -t 1"
  make "$name-$size" "$@"
}
sized mjpeg 160x120 -c:v mjpeg
sized mjpeg 70x46 -c:v mjpeg -pix_fmt yuvj422p
sized mpeg4 48x25 -c:v mpeg4
sized h264 36x26 -c:v libx264 -preset fast -pix_fmt yuv444p
# A large 4:4:4 picture: converted in bands on several threads.
sized mjpeg 1282x722 -c:v mjpeg -pix_fmt yuvj444p -frames:v 2
# ffmpeg counts huffyuv's codec data in biSize; the decoder needs it.
sized huffyuv 64x48 -c:v huffyuv -pix_fmt rgb24
# Decoders that give packed RGB or a palette: their pictures are copied
# straight, and must be ffmpeg's to the byte.
sized png 64x48 -c:v png -pix_fmt pal8
sized ffv1 64x48 -c:v ffv1 -pix_fmt bgr0
sized huffyuv 62x46 -c:v huffyuv -pix_fmt rgb24
# Mirrored, so each row starts bright: a pixel written past its row's end
# shows in the row after it.
sized png-mirrored 64x48 -c:v png -pix_fmt pal8 -vf hflip
sized ffv1-mirrored 64x48 -c:v ffv1 -pix_fmt bgr0 -vf hflip
# B-frames in every way AVI writers store them, each checked against the
# encoder's source (a counter that changes every picture): libxvid packs a
# B-frame into the chunk of the P-frame before it and writes its delay as
# empty chunks, ffmpeg's own MPEG-4 encoder stores them one per chunk, and
# H.264 and MPEG-2 reorder too. libxvid loses its last two pictures.
bsrc="-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 60"
# shellcheck disable=SC2086
"$ffmpeg" -nostdin -v error -y $bsrc -f rawvideo -pix_fmt bgr24 "$out/bframes-source.bgr"
bframes() {
  name=$1
  shift
  # shellcheck disable=SC2086
  "$ffmpeg" -nostdin -v error -y $bsrc -threads 1 -fflags +bitexact -flags +bitexact "$@" "$out/bframes-$name.avi"
}
bframes xvid-packed -c:v libxvid -bf 2 -vtag XVID
bframes mpeg4 -c:v mpeg4 -bf 2 -g 12 -q:v 3 -vtag XVID
bframes h264 -c:v libx264 -preset fast -bf 3 -g 12 -qp 8 -pix_fmt yuv420p
bframes mpeg2 -c:v mpeg2video -bf 2 -g 12 -q:v 3
# The same in one group of 60: frames deep in it come from long runs.
bframes xvid-packed-long -c:v libxvid -bf 2 -g 60 -vtag XVID
bframes mpeg4-long -c:v mpeg4 -bf 2 -g 60 -q:v 3 -vtag XVID
bframes h264-long -c:v libx264 -preset fast -bf 3 -g 60 -qp 8 -pix_fmt yuv420p
bframes mpeg2-long -c:v mpeg2video -bf 2 -g 60 -q:v 3
touch "$out/stamp"
