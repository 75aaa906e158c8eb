# shellcheck shell=bash
# Media / Graphics: players, converters and image, vector and audio editors.
define_module media "Media / Graphics" \
    ffmpeg vlc mpv imagemagick gimp inkscape audacity
