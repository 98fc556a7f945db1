find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# The report files: PDF through cairo and pango, fonts through fontconfig,
# JPEG thumbnails through libjpeg (PNG through cairo).
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo pangofc fontconfig cairo-pdf)
# The window reads the font configuration early (ui/font_warm_up.h); Qt
# itself already loads fontconfig.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
# The damage map reads MP4/MOV sample tables through libavformat's demuxer.
pkg_check_modules(LIBAVFORMAT REQUIRED IMPORTED_TARGET libavformat libavutil)
# A video's still frame in a report also decodes and scales (with libavformat).
pkg_check_modules(LIBAV_STILL REQUIRED IMPORTED_TARGET libavcodec libswscale)
