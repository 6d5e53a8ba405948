#!/usr/bin/env bash
# Starting inputs for the query fuzzer written by other encoders than the
# committed fixtures, with their less common options:
#   fuzz/make_encoder_seeds.sh OUT
# writes the images to OUT/images (named TOOL-WHAT.EXT) and wraps each behind
# the request trailers of make_seeds.py in OUT/query. Every tool is optional
# (ImageMagick, GraphicsMagick, FFmpeg, libvips, GDAL, netpbm, libtiff's and
# libjpeg-turbo's tools, OpenJPEG's opj_compress); a missing tool or an option
# a tool's version lacks only leaves its images out. The build needs none
# of them: install them by hand to make these seeds.
set -uo pipefail
[ $# -eq 1 ] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$1
img=$out/images
tmp=$out/sources
mkdir -p "$img" "$tmp"
export GDAL_PAM_ENABLED=NO  # no .aux.xml files beside GDAL's images

made=0 failed=0
# run FILE COMMAND...: COMMAND writes FILE; an empty or missing FILE is a miss.
run() {
  local file=$1; shift
  command -v "$1" >/dev/null || return 0
  if "$@" >/dev/null 2>&1 && [ -s "$file" ]; then made=$((made + 1)); else
    failed=$((failed + 1)); rm -f "$file"; echo "miss: $*" >&2; fi
}
has() { command -v "$1" >/dev/null; }

# Sources: small, so each execution stays fast.
if has convert; then
  convert -size 37x23 gradient:red-blue "$tmp/rgb.png"
  convert rose: -resize 41x27! "$tmp/photo.png"
  convert -size 37x23 gradient:white-black "$tmp/grey.png"
  convert -size 40x24 pattern:checkerboard -monochrome "$tmp/bilevel.png"
  convert "$tmp/photo.png" -alpha set -channel A -evaluate set 60% +channel "$tmp/alpha.png"
  convert "$tmp/photo.png" -colors 13 "$tmp/palette.png"
  convert "$tmp/photo.png" -rotate 90 -resize 19x31! "$tmp/tall.png"
  convert "$tmp/photo.png" -depth 16 "$tmp/photo16.png"
  for i in 1 2 3 4 5 6; do
    convert -size 23x17 "gradient:hsb($((i * 50)),100%,100%)-hsb($((i * 50 + 40)),50%,50%)" -colors $((i * 3 + 2)) "$tmp/frame$i.png"
  done
  convert "$tmp/photo.png" "$tmp/photo.ppm"
  convert "$tmp/grey.png" "$tmp/grey.pgm"
  convert "$tmp/bilevel.png" "$tmp/bilevel.pbm"
  convert "$tmp/photo.png" "$tmp/photo.tif"
else
  echo "make_encoder_seeds: ImageMagick's convert makes the sources; it is missing" >&2
  exit 1
fi
photo=$tmp/photo.png grey=$tmp/grey.png bilevel=$tmp/bilevel.png frames=("$tmp"/frame?.png)

# ImageMagick ------------------------------------------------------------
for c in None LZW Zip JPEG RLE LZMA ZSTD WebP; do
  run "$img/im-tiff-$c.tif" convert "$photo" -compress "$c" "$img/im-tiff-$c.tif"
done
for c in Group4 Fax RLE; do
  run "$img/im-tiff-bilevel-$c.tif" convert "$bilevel" -compress "$c" "$img/im-tiff-bilevel-$c.tif"
done
run "$img/im-tiff-tiled.tif" convert "$photo" -define tiff:tile-geometry=16x16 "$img/im-tiff-tiled.tif"
run "$img/im-tiff-strip1.tif" convert "$photo" -define tiff:rows-per-strip=1 "$img/im-tiff-strip1.tif"
run "$img/im-tiff-planar.tif" convert "$photo" -interlace Plane "$img/im-tiff-planar.tif"
run "$img/im-tiff-msb.tif" convert "$photo" -endian MSB -compress LZW "$img/im-tiff-msb.tif"
run "$img/im-tiff-msb-planar-tiled.tif" convert "$photo" -endian MSB -interlace Plane -define tiff:tile-geometry=16x16 "$img/im-tiff-msb-planar-tiled.tif"
run "$img/im-tiff-pages.tif" convert "${frames[@]}" -set comment "page of six" "$img/im-tiff-pages.tif"
run "$img/im-tiff-description.tif" convert "$photo" -set comment "a description that runs on for a while, more than fits a small buffer" -set label "label" "$img/im-tiff-description.tif"
run "$img/im-tiff-cmyk.tif" convert "$photo" -colorspace CMYK "$img/im-tiff-cmyk.tif"
run "$img/im-tiff-palette.tif" convert "$photo" -type Palette "$img/im-tiff-palette.tif"
run "$img/im-tiff-alpha.tif" convert "$tmp/alpha.png" -compress Zip -define tiff:predictor=2 "$img/im-tiff-alpha.tif"
run "$img/im-tiff-float.tif" convert "$grey" -depth 32 -define quantum:format=floating-point "$img/im-tiff-float.tif"
run "$img/im-tiff-16.tif" convert "$photo" -depth 16 -endian MSB "$img/im-tiff-16.tif"
run "$img/im-tiff-4bit.tif" convert "$grey" -depth 4 "$img/im-tiff-4bit.tif"
run "$img/im-tiff-lsb-fill.tif" convert "$bilevel" -define tiff:fill-order=lsb -compress Group4 "$img/im-tiff-lsb-fill.tif"
run "$img/im-tiff-ycbcr-jpeg.tif" convert "$photo" -compress JPEG -define tiff:photometric=ycbcr "$img/im-tiff-ycbcr-jpeg.tif"
run "$img/im-tiff-big.tif" convert "$photo" "TIFF64:$img/im-tiff-big.tif"
run "$img/im-tiff-big-pages.tif" convert "${frames[@]}" -endian MSB "TIFF64:$img/im-tiff-big-pages.tif"
run "$img/im-tiff-density.tif" convert "$photo" -density 72.5x301 -units PixelsPerCentimeter "$img/im-tiff-density.tif"
for t in 0:1 0:2 0:4 0:8 0:16 2:8 2:16 3:1 3:2 3:4 3:8 4:8 4:16 6:8 6:16; do
  ct=${t%:*} bd=${t#*:}
  src=$photo; [ "$ct" = 0 ] && src=$grey; [ "$ct" = 3 ] && src=$tmp/palette.png; [ "$ct" = 4 ] && src=$tmp/alpha.png; [ "$ct" = 6 ] && src=$tmp/alpha.png
  [ "$bd" = 16 ] && [ "$ct" = 2 ] && src=$tmp/photo16.png
  run "$img/im-png-ct$ct-bd$bd.png" convert "$src" -define png:color-type="$ct" -define png:bit-depth="$bd" "$img/im-png-ct$ct-bd$bd.png"
  run "$img/im-png-ct$ct-bd$bd-interlaced.png" convert "$src" -define png:color-type="$ct" -define png:bit-depth="$bd" -interlace PNG "$img/im-png-ct$ct-bd$bd-interlaced.png"
done
run "$img/im-png-text.png" convert "$photo" -set comment "comment text" -set Title "title" -set Author "someone" -density 300 "$img/im-png-text.png"
run "$img/im-png-ztxt.png" convert "$photo" -set comment "$(printf 'compressed %.0s' {1..40})" -define png:compression-level=9 "$img/im-png-ztxt.png"
run "$img/im-png8-trns.png" convert "$tmp/alpha.png" "PNG8:$img/im-png8-trns.png"
run "$img/im-png64.png" convert "$tmp/alpha.png" -depth 16 "PNG64:$img/im-png64.png"
run "$img/im-png-chunks.png" convert "$photo" -define png:include-chunk=all -gamma 0.6 -background blue -density 96 "$img/im-png-chunks.png"
run "$img/im-mng.mng" convert "${frames[@]}" "$img/im-mng.mng"
run "$img/im-tga-rle.tga" convert "$photo" -compress RLE "$img/im-tga-rle.tga"
run "$img/im-tga-palette.tga" convert "$photo" -type Palette "$img/im-tga-palette.tga"
run "$img/im-tga-palette-rle.tga" convert "$photo" -type Palette -compress RLE "$img/im-tga-palette-rle.tga"
run "$img/im-tga-grey-rle.tga" convert "$grey" -type Grayscale -compress RLE "$img/im-tga-grey-rle.tga"
run "$img/im-tga-alpha.tga" convert "$tmp/alpha.png" "$img/im-tga-alpha.tga"
run "$img/im-tga-topleft.tga" convert "$photo" -orient TopLeft "$img/im-tga-topleft.tga"
run "$img/im-gif-frames.gif" convert -delay 7 -loop 3 "${frames[@]}" "$img/im-gif-frames.gif"
run "$img/im-gif-frames-offsets.gif" convert -dispose Background -delay 2 "${frames[0]}" \( "${frames[1]}" -repage +5+3 \) \( "${frames[2]}" -repage +9+1 \) -set comment "frames" "$img/im-gif-frames-offsets.gif"
run "$img/im-gif-interlaced.gif" convert "$photo" -interlace GIF "$img/im-gif-interlaced.gif"
run "$img/im-gif-transparent.gif" convert "$tmp/alpha.png" -set comment "gif comment" "$img/im-gif-transparent.gif"
run "$img/im-gif-bilevel.gif" convert "$bilevel" "$img/im-gif-bilevel.gif"
run "$img/im-gif87.gif" convert "$photo" "GIF87:$img/im-gif87.gif"
run "$img/im-jpeg-progressive.jpg" convert "$photo" -interlace JPEG "$img/im-jpeg-progressive.jpg"
run "$img/im-jpeg-cmyk.jpg" convert "$photo" -colorspace CMYK "$img/im-jpeg-cmyk.jpg"
run "$img/im-jpeg-cmyk-progressive.jpg" convert "$photo" -colorspace CMYK -interlace JPEG "$img/im-jpeg-cmyk-progressive.jpg"
run "$img/im-jpeg-grey.jpg" convert "$grey" -type Grayscale "$img/im-jpeg-grey.jpg"
run "$img/im-jpeg-422.jpg" convert "$photo" -sampling-factor 2x1 -set comment "jpeg comment" -density 200x100 "$img/im-jpeg-422.jpg"
run "$img/im-jpeg-411.jpg" convert "$photo" -sampling-factor 4x1 -quality 20 "$img/im-jpeg-411.jpg"
run "$img/im-jpeg-restart.jpg" convert "$photo" -define jpeg:restart-interval=1 "$img/im-jpeg-restart.jpg"
run "$img/im-jpeg-arithmetic.jpg" convert "$photo" -define jpeg:arithmetic-coding=true "$img/im-jpeg-arithmetic.jpg"
for b in BMP2 BMP3 BMP; do
  run "$img/im-$b.bmp" convert "$photo" "$b:$img/im-$b.bmp"
  run "$img/im-$b-palette.bmp" convert "$photo" -type Palette "$b:$img/im-$b-palette.bmp"
  run "$img/im-$b-bilevel.bmp" convert "$bilevel" -type Bilevel "$b:$img/im-$b-bilevel.bmp"
done
run "$img/im-bmp-rle8.bmp" convert "$photo" -type Palette -compress RLE "BMP3:$img/im-bmp-rle8.bmp"
run "$img/im-bmp-rle4.bmp" convert "$photo" -colors 12 -type Palette -compress RLE "BMP3:$img/im-bmp-rle4.bmp"
run "$img/im-bmp-alpha.bmp" convert "$tmp/alpha.png" "BMP:$img/im-bmp-alpha.bmp"
run "$img/im-bmp-565.bmp" convert "$photo" -define bmp:subtype=RGB565 "BMP:$img/im-bmp-565.bmp"
run "$img/im-bmp-555.bmp" convert "$photo" -define bmp:subtype=RGB555 "BMP:$img/im-bmp-555.bmp"
run "$img/im-bmp-16gray.bmp" convert "$grey" -depth 16 "BMP:$img/im-bmp-16gray.bmp"
run "$img/im-pcx.pcx" convert "$photo" "$img/im-pcx.pcx"
run "$img/im-pcx-palette.pcx" convert "$photo" -type Palette "$img/im-pcx-palette.pcx"
run "$img/im-pcx-bilevel.pcx" convert "$bilevel" -type Bilevel "$img/im-pcx-bilevel.pcx"
run "$img/im-dcx.dcx" convert "${frames[@]}" "$img/im-dcx.dcx"
run "$img/im-ico.ico" convert "$photo" -define icon:auto-resize=16,24,32 "$img/im-ico.ico"
run "$img/im-ico-png.ico" convert "$photo" -resize 256x256! "$img/im-ico-png.ico"
run "$img/im-ico-mixed.ico" convert "$tmp/alpha.png" "$bilevel" "${frames[0]}" "$img/im-ico-mixed.ico"
run "$img/im-cur.cur" convert "$tmp/alpha.png" "$img/im-cur.cur"
for f in pbm pgm ppm pnm pam; do
  run "$img/im-raw.$f" convert "$photo" "$img/im-raw.$f"
  run "$img/im-plain.$f" convert "$photo" -compress None "$img/im-plain.$f"
  run "$img/im-16.$f" convert "$photo" -depth 16 "$img/im-16.$f"
done
run "$img/im-pam-alpha.pam" convert "$tmp/alpha.png" "$img/im-pam-alpha.pam"
run "$img/im-pam-grey-alpha.pam" convert "$tmp/alpha.png" -colorspace Gray "$img/im-pam-grey-alpha.pam"
run "$img/im-pfm.pfm" convert "$photo" "$img/im-pfm.pfm"
run "$img/im-wbmp.wbmp" convert "$bilevel" "$img/im-wbmp.wbmp"
run "$img/im-wbmp-wide.wbmp" convert "$bilevel" -resize 200x3! -monochrome "$img/im-wbmp-wide.wbmp"
run "$img/im-jp2.jp2" convert "$photo" "$img/im-jp2.jp2"
run "$img/im-j2k.j2k" convert "$photo" "$img/im-j2k.j2k"
run "$img/im-jp2-grey16.jp2" convert "$grey" -depth 16 "$img/im-jp2-grey16.jp2"
run "$img/im-jp2-alpha.jp2" convert "$tmp/alpha.png" -define jp2:progression-order=RPCL -define jp2:number-resolutions=3 "$img/im-jp2-alpha.jp2"
run "$img/im-cals.cal" convert "$bilevel" "CALS:$img/im-cals.cal"
run "$img/im-pcd.pcd" convert "$photo" -resize 768x512! "PCD:$img/im-pcd.pcd"
run "$img/im-pdf.pdf" convert "$photo" "$img/im-pdf.pdf"
run "$img/im-pdf-pages.pdf" convert "$bilevel" "$grey" -compress Group4 "$img/im-pdf-pages.pdf"

# GraphicsMagick ---------------------------------------------------------
for c in None LZW Zip JPEG Group3 Group4 RLE; do
  src=$photo; case $c in Group*) src=$bilevel ;; esac
  run "$img/gm-tiff-$c.tif" gm convert "$src" -compress "$c" "$img/gm-tiff-$c.tif"
done
run "$img/gm-tiff-tiled-msb.tif" gm convert "$photo" -define tiff:tile-width=16 -define tiff:tile-height=16 -endian MSB "$img/gm-tiff-tiled-msb.tif"
run "$img/gm-tiff-planar.tif" gm convert "$photo" -interlace Plane -define tiff:rows-per-strip=3 "$img/gm-tiff-planar.tif"
run "$img/gm-tiff-pages.tif" gm convert "${frames[@]}" -comment "graphics pages" "$img/gm-tiff-pages.tif"
run "$img/gm-tiff-12bit.tif" gm convert "$grey" -depth 12 "$img/gm-tiff-12bit.tif"
run "$img/gm-tiff-lzw-predictor.tif" gm convert "$photo" -compress LZW -define tiff:predictor=2 "$img/gm-tiff-lzw-predictor.tif"
run "$img/gm-png-interlaced.png" gm convert "$photo" -interlace Line "$img/gm-png-interlaced.png"
run "$img/gm-png8.png" gm convert "$photo" "PNG8:$img/gm-png8.png"
run "$img/gm-png48.png" gm convert "$tmp/photo16.png" "PNG48:$img/gm-png48.png"
run "$img/gm-png-comment.png" gm convert "$photo" -comment "graphics comment" "$img/gm-png-comment.png"
run "$img/gm-tga.tga" gm convert "$photo" "$img/gm-tga.tga"
run "$img/gm-tga-rle.tga" gm convert "$photo" -compress RLE "$img/gm-tga-rle.tga"
run "$img/gm-tga-palette.tga" gm convert "$photo" -type Palette "$img/gm-tga-palette.tga"
run "$img/gm-gif-frames.gif" gm convert -delay 4 "${frames[@]}" "$img/gm-gif-frames.gif"
run "$img/gm-gif-interlaced.gif" gm convert "$photo" -interlace Line "$img/gm-gif-interlaced.gif"
run "$img/gm-jpeg-progressive.jpg" gm convert "$photo" -interlace Line -comment "gm" "$img/gm-jpeg-progressive.jpg"
run "$img/gm-jpeg-cmyk.jpg" gm convert "$photo" -colorspace CMYK "$img/gm-jpeg-cmyk.jpg"
run "$img/gm-bmp.bmp" gm convert "$photo" "$img/gm-bmp.bmp"
run "$img/gm-bmp-palette.bmp" gm convert "$photo" -type Palette "$img/gm-bmp-palette.bmp"
run "$img/gm-bmp2.bmp" gm convert "$photo" "BMP2:$img/gm-bmp2.bmp"
run "$img/gm-pcx.pcx" gm convert "$photo" "$img/gm-pcx.pcx"
run "$img/gm-pcx-palette.pcx" gm convert "$photo" -type Palette "$img/gm-pcx-palette.pcx"
run "$img/gm-dcx.dcx" gm convert "${frames[@]}" "$img/gm-dcx.dcx"
run "$img/gm-ico.ico" gm convert "$photo" "$img/gm-ico.ico"
run "$img/gm-pam.pam" gm convert "$tmp/alpha.png" "$img/gm-pam.pam"
run "$img/gm-plain.ppm" gm convert "$photo" -compress None "$img/gm-plain.ppm"
run "$img/gm-wbmp.wbmp" gm convert "$bilevel" "$img/gm-wbmp.wbmp"
run "$img/gm-jp2.jp2" gm convert "$photo" "$img/gm-jp2.jp2"
run "$img/gm-cals.cal" gm convert "$bilevel" "CALS:$img/gm-cals.cal"

# FFmpeg -----------------------------------------------------------------
ff() { local file=$1; shift; run "$file" ffmpeg -nostdin -loglevel error -y "$@" "$file"; }
for p in rgb24 rgba gray gray16be pal8 monob ya8 rgb48be rgba64be ya16be; do
  src=$photo; [ "$p" = monob ] && src=$bilevel
  ff "$img/ff-png-$p.png" -i "$src" -pix_fmt "$p"
done
ff "$img/ff-png-pred-paeth.png" -i "$photo" -pred paeth
ff "$img/ff-png-dpi.png" -i "$photo" -dpi 600
ff "$img/ff-apng.apng" -framerate 5 -i "$tmp/frame%d.png" -plays 2 -f apng
for a in raw lzw deflate packbits; do
  ff "$img/ff-tiff-$a.tif" -i "$photo" -compression_algo "$a"
done
for p in yuv420p yuv444p gray16le rgb48le rgba pal8 monob monow ya8; do
  src=$photo; case $p in mono*) src=$bilevel ;; esac
  ff "$img/ff-tiff-$p.tif" -i "$src" -pix_fmt "$p" -dpi 150
done
for p in bgr24 bgra rgb565le rgb555le pal8 monob gray rgb4_byte bgr8; do
  src=$photo; [ "$p" = monob ] && src=$bilevel
  ff "$img/ff-bmp-$p.bmp" -i "$src" -pix_fmt "$p"
done
for p in rgb24 pal8 monob gray bgr8; do
  src=$photo; [ "$p" = monob ] && src=$bilevel
  ff "$img/ff-pcx-$p.pcx" -i "$src" -pix_fmt "$p"
done
for p in bgr24 bgra gray pal8 rgb555le; do
  ff "$img/ff-tga-$p.tga" -i "$photo" -pix_fmt "$p"
  ff "$img/ff-tga-$p-rle.tga" -i "$photo" -pix_fmt "$p" -rle 1
done
ff "$img/ff-gif-frames.gif" -framerate 3 -i "$tmp/frame%d.png" -loop 0
ff "$img/ff-gif-palettegen.gif" -framerate 3 -i "$tmp/frame%d.png" -filter_complex "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1"
ff "$img/ff-gif-photo.gif" -i "$photo"
for p in yuvj420p yuvj422p yuvj444p; do
  ff "$img/ff-jpeg-$p.jpg" -i "$photo" -pix_fmt "$p" -q:v 9
done
ff "$img/ff-jpeg-gray.jpg" -i "$grey" -pix_fmt gray
ff "$img/ff-jpeg-optimal-huffman.jpg" -i "$photo" -pix_fmt yuvj420p -huffman optimal
ff "$img/ff-ljpeg.jpg" -i "$photo" -c:v ljpeg -pix_fmt bgr24 -f image2
ff "$img/ff-ljpeg-yuv.jpg" -i "$photo" -c:v ljpeg -pix_fmt yuv420p -strict -1 -f image2
ff "$img/ff-jpegls.jls" -i "$photo" -c:v jpegls -f image2
ff "$img/ff-jpegls-gray16.jls" -i "$grey" -c:v jpegls -pix_fmt gray16le -pred 2 -f image2
ff "$img/ff-jpegls-pal8.jls" -i "$photo" -c:v jpegls -pix_fmt pal8 -f image2
ff "$img/ff-j2k.j2k" -i "$photo" -c:v jpeg2000 -f image2
ff "$img/ff-jp2.jp2" -i "$photo" -c:v jpeg2000 -format jp2 -f image2
ff "$img/ff-j2k-tiles.j2k" -i "$photo" -c:v jpeg2000 -tile_width 16 -tile_height 16 -pred 1 -prog rpcl -f image2
ff "$img/ff-j2k-gray16.j2k" -i "$grey" -c:v jpeg2000 -pix_fmt gray16 -f image2
ff "$img/ff-j2k-pal8.jp2" -i "$photo" -c:v jpeg2000 -pix_fmt pal8 -format jp2 -f image2
for f in pbm pgm ppm pam; do
  ff "$img/ff-$f.$f" -i "$photo"
done
ff "$img/ff-pam-rgba64.pam" -i "$tmp/alpha.png" -pix_fmt rgba64be
ff "$img/ff-pgm-16.pgm" -i "$grey" -pix_fmt gray16be
ff "$img/ff-pgmyuv.pgmyuv" -i "$photo" -pix_fmt yuv420p -c:v pgmyuv -f image2

# libvips ----------------------------------------------------------------
vs() { local file=$1; shift; run "$file" vips "$@"; }
for c in none jpeg deflate packbits lzw webp zstd; do
  vs "$img/vips-tiff-$c.tif" tiffsave "$photo" "$img/vips-tiff-$c.tif" --compression "$c"
done
vs "$img/vips-tiff-ccittfax4.tif" tiffsave "$bilevel" "$img/vips-tiff-ccittfax4.tif" --compression ccittfax4 --squash
vs "$img/vips-tiff-pyramid.tif" tiffsave "$photo" "$img/vips-tiff-pyramid.tif" --tile --tile-width 16 --tile-height 16 --pyramid --compression deflate --predictor horizontal
vs "$img/vips-tiff-subifd.tif" tiffsave "$photo" "$img/vips-tiff-subifd.tif" --tile --tile-width 16 --tile-height 16 --pyramid --subifd
vs "$img/vips-tiff-bigtiff.tif" tiffsave "$photo" "$img/vips-tiff-bigtiff.tif" --bigtiff --tile --tile-width 16 --tile-height 16
vs "$img/vips-tiff-bitdepth2.tif" tiffsave "$grey" "$img/vips-tiff-bitdepth2.tif" --bitdepth 2 --resunit inch --xres 11.8 --yres 3
vs "$img/vips-tiff-miniswhite.tif" tiffsave "$grey" "$img/vips-tiff-miniswhite.tif" --bitdepth 4 --miniswhite
vs "$img/vips-tiff-properties.tif" tiffsave "$photo" "$img/vips-tiff-properties.tif" --properties --region-shrink mode
vs "$img/vips-png-interlaced.png" pngsave "$photo" "$img/vips-png-interlaced.png" --interlace
vs "$img/vips-png-palette.png" pngsave "$photo" "$img/vips-png-palette.png" --palette --bitdepth 4
vs "$img/vips-png-2bit.png" pngsave "$grey" "$img/vips-png-2bit.png" --bitdepth 2
vs "$img/vips-png-16.png" pngsave "$tmp/photo16.png" "$img/vips-png-16.png" --bitdepth 16 --filter all
vs "$img/vips-jpeg-progressive.jpg" jpegsave "$photo" "$img/vips-jpeg-progressive.jpg" --interlace --optimize-coding --trellis-quant --overshoot-deringing
vs "$img/vips-jpeg-444.jpg" jpegsave "$photo" "$img/vips-jpeg-444.jpg" --subsample-mode off --quant-table 3
vs "$img/vips-jpeg-restart.jpg" jpegsave "$photo" "$img/vips-jpeg-restart.jpg" --restart-interval 2
vs "$img/vips-gif.gif" gifsave "$photo" "$img/vips-gif.gif" --bitdepth 3 --dither 0
vs "$img/vips-jp2-tiled.jp2" jp2ksave "$photo" "$img/vips-jp2-tiled.jp2" --tile-width 16 --tile-height 16 --lossless
vs "$img/vips-j2k.j2k" jp2ksave "$photo" "$img/vips-j2k.j2k" --Q 20 --subsample-mode on
vs "$img/vips-ppm.ppm" ppmsave "$photo" "$img/vips-ppm.ppm" --ascii
vs "$img/vips-pbm.pbm" ppmsave "$bilevel" "$img/vips-pbm.pbm" --bitdepth 1

# GDAL -------------------------------------------------------------------
gd() { local file=$1; shift; run "$file" gdal_translate -q "$@" "$file"; }
for c in DEFLATE LZW PACKBITS JPEG LZMA ZSTD WEBP LERC LERC_DEFLATE CCITTFAX4; do
  src=$photo; [ "$c" = CCITTFAX4 ] && src=$bilevel
  opts=(-co "COMPRESS=$c"); [ "$c" = CCITTFAX4 ] && opts+=(-co NBITS=1)
  gd "$img/gdal-tiff-$c.tif" -of GTiff "${opts[@]}" "$src"
done
gd "$img/gdal-tiff-tiled-band.tif" -of GTiff -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co INTERLEAVE=BAND "$photo"
gd "$img/gdal-tiff-big-endian.tif" -of GTiff -co ENDIANNESS=BIG -co COMPRESS=LZW -co PREDICTOR=2 "$photo"
gd "$img/gdal-tiff-ycbcr.tif" -of GTiff -co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR "$photo"
gd "$img/gdal-tiff-cmyk.tif" -of GTiff -co PHOTOMETRIC=CMYK -b 1 -b 2 -b 3 -b 1 "$photo"
gd "$img/gdal-tiff-miniswhite.tif" -of GTiff -co PHOTOMETRIC=MINISWHITE -co NBITS=3 "$grey"
gd "$img/gdal-tiff-nbits12.tif" -of GTiff -ot UInt16 -co NBITS=12 -scale 0 255 0 4095 "$grey"
gd "$img/gdal-tiff-int16.tif" -of GTiff -ot Int16 "$grey"
gd "$img/gdal-tiff-float32-predictor3.tif" -of GTiff -ot Float32 -co COMPRESS=DEFLATE -co PREDICTOR=3 "$grey"
gd "$img/gdal-tiff-float64.tif" -of GTiff -ot Float64 "$grey"
gd "$img/gdal-tiff-cint16.tif" -of GTiff -ot CInt16 "$grey"
gd "$img/gdal-tiff-bigtiff.tif" -of GTiff -co BIGTIFF=YES -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 "$photo"
gd "$img/gdal-tiff-strip1.tif" -of GTiff -co BLOCKYSIZE=1 -mo "TIFFTAG_IMAGEDESCRIPTION=strip per row" -mo TIFFTAG_SOFTWARE=seeds "$photo"
gd "$img/gdal-tiff-georef.tif" -of GTiff -a_srs EPSG:4326 -a_ullr 10 50 11 49 -co TFW=NO "$photo"
gd "$img/gdal-tiff-sparse.tif" -of GTiff -co SPARSE_OK=TRUE -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -scale 0 255 0 0 "$grey"
gd "$img/gdal-cog.tif" -of COG -co BLOCKSIZE=16 -co OVERVIEWS=FORCE_USE_EXISTING -co COMPRESS=DEFLATE "$photo"
if has gdaladdo && [ -s "$img/gdal-tiff-tiled-band.tif" ]; then
  cp "$img/gdal-tiff-tiled-band.tif" "$img/gdal-tiff-overviews.tif"
  run "$img/gdal-tiff-overviews.tif" gdaladdo -q "$img/gdal-tiff-overviews.tif" 2 4 8
fi
gd "$img/gdal-png-16.png" -of PNG -ot UInt16 "$grey"
gd "$img/gdal-png-nbits2.png" -of PNG -co NBITS=2 "$grey"
gd "$img/gdal-jpeg-12bit.jpg" -of JPEG -ot UInt16 -co NBITS=12 "$grey"
gd "$img/gdal-jpeg-arith.jpg" -of JPEG -co ARITHMETIC=YES -co WORLDFILE=NO "$photo"
gd "$img/gdal-jpeg-progressive.jpg" -of JPEG -co PROGRESSIVE=ON -co QUALITY=30 "$photo"
gd "$img/gdal-gif-interlaced.gif" -of GIF -co INTERLACING=YES -ot Byte "$tmp/palette.png"
gd "$img/gdal-bmp.bmp" -of BMP "$photo"
gd "$img/gdal-bmp-grey.bmp" -of BMP "$grey"
gd "$img/gdal-pnm.pgm" -of PNM "$grey"
gd "$img/gdal-pnm-16.pgm" -of PNM -ot UInt16 "$grey"
gd "$img/gdal-jp2.jp2" -of JP2OpenJPEG -co REVERSIBLE=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co RESOLUTIONS=2 -co GMLJP2=NO "$photo"
gd "$img/gdal-jp2-georef.jp2" -of JP2OpenJPEG -a_srs EPSG:4326 -a_ullr 10 50 11 49 -co PROGRESSION=RLCP -co SOP=YES -co EPH=YES "$photo"
gd "$img/gdal-j2k.j2k" -of JP2OpenJPEG -co CODEC=J2K -co QUALITY=10 "$photo"
gd "$img/gdal-pdf.pdf" -of PDF "$photo"

# netpbm -----------------------------------------------------------------
np() { local file=$1; shift; run "$file" sh -c "$* > '$file'"; }
if has pnmtotiff; then
  for o in -none -lzw -packbits "-lzw -predictor=2" "-msb2lsb -packbits" "-rowsperstrip=1" "-truecolor -flate"; do
    np "$img/netpbm-tiff${o// /}.tif" pnmtotiff $o "$tmp/photo.ppm"
  done
  for o in -g3 -g4 "-g3 -2d -fill" "-minisblack" "-miniswhite -g4"; do
    np "$img/netpbm-tiff-bilevel${o// /}.tif" pnmtotiff $o "$tmp/bilevel.pbm"
  done
fi
has pnmtotiffcmyk && np "$img/netpbm-tiffcmyk.tif" pnmtotiffcmyk -lzw "$tmp/photo.ppm"
if has pnmtopng; then
  printf 'Title title\nAuthor someone\nComment a comment that\n    runs on\n' >"$tmp/png-text"
  np "$img/netpbm-png-interlaced-text.png" pnmtopng -interlace -text "$tmp/png-text" "$tmp/photo.ppm"
  np "$img/netpbm-png-ztxt.png" pnmtopng -ztxt "$tmp/png-text" -gamma 0.45 -chroma 0.31 0.32 0.64 0.33 0.3 0.6 0.15 0.06 "$tmp/photo.ppm"
  np "$img/netpbm-png-transparent.png" pnmtopng -transparent =black -background blue -size 1 1 1 "$tmp/grey.pgm"
  np "$img/netpbm-png-time.png" pnmtopng -modtime "2001-02-03 04:05:06" -compression 0 -filter 4 "$tmp/photo.ppm"
  np "$img/netpbm-png-bilevel.png" pnmtopng "$tmp/bilevel.pbm"
fi
has pamtogif && np "$img/netpbm-gif-interlaced.gif" "pnmquant 16 '$tmp/photo.ppm' | pamtogif -interlace -comment 'netpbm'"
if has pnmtojpeg; then
  np "$img/netpbm-jpeg-progressive.jpg" pnmtojpeg -progressive -comment "netpbm" -density 3x4dpcm "$tmp/photo.ppm"
  np "$img/netpbm-jpeg-restart.jpg" pnmtojpeg -restart=1 -optimize -smooth=20 "$tmp/photo.ppm"
  np "$img/netpbm-jpeg-grey.jpg" pnmtojpeg -quality=5 "$tmp/grey.pgm"
fi
if has ppmtobmp; then
  for b in 1 4 8 24; do
    np "$img/netpbm-bmp-$b.bmp" "pnmquant 2 '$tmp/photo.ppm' 2>/dev/null | ppmtobmp -bpp $b"
  done
  np "$img/netpbm-bmp-os2.bmp" ppmtobmp -os2 "$tmp/photo.ppm"
fi
if has ppmtopcx; then
  np "$img/netpbm-pcx-24.pcx" ppmtopcx -24bit "$tmp/photo.ppm"
  np "$img/netpbm-pcx-8.pcx" "pnmquant 200 '$tmp/photo.ppm' | ppmtopcx -8bit"
  np "$img/netpbm-pcx-planes.pcx" "pnmquant 16 '$tmp/photo.ppm' | ppmtopcx -planes 4 -xpos 3 -ypos 5"
  np "$img/netpbm-pcx-packed.pcx" "pnmquant 4 '$tmp/photo.ppm' | ppmtopcx -packed"
fi
if has ppmtotga; then
  for o in "" -norle -cmap -mono -rgb; do
    np "$img/netpbm-tga${o:-rle}.tga" "pnmquant 100 '$tmp/photo.ppm' | ppmtotga $o"
  done
fi
has pamtotga && np "$img/netpbm-tga-alpha.tga" "pngtopam -alphapam '$tmp/alpha.png' | pamtotga"
has pamtowinicon && np "$img/netpbm-ico.ico" "pamscale -xsize 32 -ysize 32 '$tmp/photo.ppm' | pamtowinicon"
has pamtowinicon && np "$img/netpbm-ico-pngs.ico" "pamscale -xsize 48 -ysize 48 '$tmp/photo.ppm' | pamtowinicon -pngthreshold=1 -truetransparent"
has pbmtowbmp && np "$img/netpbm-wbmp.wbmp" pbmtowbmp "$tmp/bilevel.pbm"
has pnmtoplainpnm && np "$img/netpbm-plain.ppm" "pnmtoplainpnm '$tmp/photo.ppm'"
has pnmtoplainpnm && np "$img/netpbm-plain.pbm" "pnmtoplainpnm '$tmp/bilevel.pbm'"
has pnmdepth && np "$img/netpbm-ppm-maxval1000.ppm" pnmdepth 1000 "$tmp/photo.ppm"
has pnmdepth && np "$img/netpbm-pgm-maxval3.pgm" pnmdepth 3 "$tmp/grey.pgm"

# libtiff's and libjpeg-turbo's tools, OpenJPEG ----------------------------
if has tiffcp; then
  for c in none lzw:2 zip:2 jpeg:50 packbits lzma zstd; do
    run "$img/tiffcp-${c//:/-}.tif" tiffcp -c "$c" "$tmp/photo.tif" "$img/tiffcp-${c//:/-}.tif"
  done
  run "$img/tiffcp-tiles.tif" tiffcp -t -w 16 -l 16 "$tmp/photo.tif" "$img/tiffcp-tiles.tif"
  run "$img/tiffcp-separate-big.tif" tiffcp -p separate -B -r 2 "$tmp/photo.tif" "$img/tiffcp-separate-big.tif"
  run "$img/tiffcp-bigtiff.tif" tiffcp -8 -c lzw "$tmp/photo.tif" "$img/tiffcp-bigtiff.tif"
  [ -s "$img/im-tiff-pages.tif" ] && run "$img/tiffcp-many.tif" tiffcp -B "$img/im-tiff-pages.tif" "$tmp/photo.tif" "$img/im-tiff-pages.tif" "$img/tiffcp-many.tif"
  [ -s "$img/im-tiff-bilevel-Group4.tif" ] && run "$img/tiffcp-g3-2d.tif" tiffcp -c g3:2d:fill "$img/im-tiff-bilevel-Group4.tif" "$img/tiffcp-g3-2d.tif"
  [ -s "$img/im-tiff-bilevel-Group4.tif" ] && run "$img/tiffcp-msb2lsb.tif" tiffcp -f lsb2msb -c g4 "$img/im-tiff-bilevel-Group4.tif" "$img/tiffcp-msb2lsb.tif"
  if has tiffset && [ -s "$img/tiffcp-tiles.tif" ]; then
    cp "$img/tiffcp-tiles.tif" "$img/tiffset-description.tif"
    run "$img/tiffset-description.tif" tiffset -s 270 "$(printf 'described %.0s' {1..30})" "$img/tiffset-description.tif"
  fi
  has tiff2pdf && run "$img/tiff2pdf.pdf" tiff2pdf -o "$img/tiff2pdf.pdf" "$tmp/photo.tif"
fi
if has cjpeg; then
  cj() { local file=$1; shift; run "$file" cjpeg "$@" -outfile "$file" "$tmp/photo.ppm"; }
  cj "$img/cjpeg-arithmetic.jpg" -arithmetic
  cj "$img/cjpeg-arithmetic-progressive.jpg" -arithmetic -progressive
  cj "$img/cjpeg-restart-rows.jpg" -restart 1
  cj "$img/cjpeg-restart-blocks.jpg" -restart 3B -progressive
  cj "$img/cjpeg-rgb.jpg" -rgb
  cj "$img/cjpeg-sample-2x2-1x2.jpg" -sample 2x2,1x2,1x1
  cj "$img/cjpeg-baseline-q1.jpg" -quality 1 -baseline
  cj "$img/cjpeg-dct-float.jpg" -dct float -smooth 50
  cj "$img/cjpeg-grey.jpg" -grayscale -optimize
  printf '0: 0 0 0 0;\n1 2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n' >"$tmp/scans"
  cj "$img/cjpeg-scans.jpg" -scans "$tmp/scans"
  if has wrjpgcom && [ -s "$img/cjpeg-arithmetic.jpg" ]; then
    run "$img/wrjpgcom-comments.jpg" sh -c "wrjpgcom -comment 'first' '$img/cjpeg-arithmetic.jpg' | wrjpgcom -comment 'second comment' > '$img/wrjpgcom-comments.jpg'"
  fi
  has jpegtran && [ -s "$img/im-jpeg-cmyk.jpg" ] && run "$img/jpegtran-cmyk-progressive.jpg" jpegtran -progressive -copy all -outfile "$img/jpegtran-cmyk-progressive.jpg" "$img/im-jpeg-cmyk.jpg"
  has jpegtran && [ -s "$img/cjpeg-restart-rows.jpg" ] && run "$img/jpegtran-arith-restart.jpg" jpegtran -arithmetic -restart 1 -transpose -outfile "$img/jpegtran-arith-restart.jpg" "$img/cjpeg-restart-rows.jpg"
fi
if has opj_compress; then
  oj() { local file=$1; shift; run "$file" opj_compress -i "$tmp/photo.ppm" -o "$file" "$@"; }
  oj "$img/opj-tiles.j2k" -t 16,16 -n 2
  oj "$img/opj-irreversible.jp2" -I -r 20,10,1
  oj "$img/opj-sop-eph.j2k" -SOP -EPH -p CPRL -n 3
  oj "$img/opj-precincts.j2k" -c "[32,32],[16,16]" -b 16,16 -n 2
  oj "$img/opj-modes.jp2" -M 63 -p PCRL
  oj "$img/opj-tile-parts.j2k" -t 16,16 -TP R -n 2
  oj "$img/opj-offset.j2k" -d 3,5 -T 1,2
  oj "$img/opj-plt.j2k" -PLT -TLM -t 16,16
  oj "$img/opj-roi.j2k" -ROI c=0,U=3 -n 2
  run "$img/opj-grey.jp2" opj_compress -i "$tmp/grey.pgm" -o "$img/opj-grey.jp2" -q 30
fi

echo "encoder images: $made written, $failed options this machine's tools refused" >&2
python3 "$here/make_seeds.py" "$out" --images "$img"
echo "query seeds: $(ls "$out/query" | wc -l) in $out/query" >&2
