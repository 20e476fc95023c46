#!/bin/sh
# Draws the button icons under Images/ and the desktop icon under data/ with ImageMagick.
# The results are committed; run this again only to change the pictures.
set -eu
cd "$(dirname "$0")/.."
mkdir -p Images data

# The button icons are 32-bit BMPs with an alpha channel (BITMAPV5, which GdkPixbuf reads):
# on a transparent background the button's own colour shows round the drawing.
# A green check mark, 20 x 20.
convert -size 20x20 xc:none -stroke '#1a8f1a' -strokewidth 3 -fill none \
    -draw "polyline 3,10 8,15 17,4" -type TrueColorAlpha -define bmp:format=bmp4 \
    BMP:Images/validate.bmp
# A red cross, 20 x 20.
convert -size 20x20 xc:none -stroke '#cc2020' -strokewidth 3 \
    -draw "line 4,4 15,15" -draw "line 15,4 4,15" -type TrueColorAlpha -define bmp:format=bmp4 \
    BMP:Images/cancel.bmp
# A warning sign: black exclamation mark on a yellow triangle, 32 x 32 with transparency.
convert -size 32x32 xc:none -fill '#f5c400' -stroke '#5a4a00' -strokewidth 1.5 \
    -draw "polygon 16,2 30,29 2,29" -stroke none -fill black \
    -draw "polygon 14.5,10 17.5,10 16.8,21 15.2,21" -draw "circle 16,25 16,26.6" \
    Images/warning.ico
# The program's icon: an envelope, 32 x 32, 16 colours.
convert -size 32x32 xc:none -fill '#ffffff' -stroke '#0000c0' -strokewidth 2 \
    -draw "rectangle 3,8 28,24" -fill none -draw "polyline 3,8 16,18 28,8" \
    -colors 16 PNG8:data/clientmail.png
