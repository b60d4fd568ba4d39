# The libraries of the stack, found once. Packages link the imported targets below by name.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)                                   # fmt::fmt
find_package(nlohmann_json REQUIRED)                         # nlohmann_json::nlohmann_json
find_package(pugixml REQUIRED)                               # pugixml::pugixml
find_package(EXPAT REQUIRED)                                 # EXPAT::EXPAT
find_package(SQLite3 REQUIRED)                               # SQLite::SQLite3
find_package(ICU REQUIRED COMPONENTS uc i18n data)           # ICU::uc ICU::i18n
find_package(date REQUIRED)                                  # date::date date::date-tz
find_package(ZLIB REQUIRED)                                  # ZLIB::ZLIB
find_package(OpenSSL REQUIRED)                               # OpenSSL::Crypto OpenSSL::SSL
find_package(CURL REQUIRED)                                  # CURL::libcurl
find_package(Boost REQUIRED)                                 # Boost::boost (headers)
if(ZV_TSAN)
    # GCC warns (-Wtsan) that ThreadSanitizer does not model the atomic_thread_fence inside Boost.Asio;
    # only the code that includes Boost keeps that warning from being an error.
    set_property(TARGET Boost::boost APPEND PROPERTY INTERFACE_COMPILE_OPTIONS -Wno-error=tsan)
endif()
find_package(CLI11 REQUIRED)                                 # CLI11::CLI11
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)      # PkgConfig::LIBZIP
find_package(PNG REQUIRED)                                   # PNG::PNG
find_package(JPEG REQUIRED)                                  # JPEG::JPEG
find_package(GIF REQUIRED)                                   # GIF::GIF
find_package(Freetype REQUIRED)                              # Freetype::Freetype
find_package(ZXing REQUIRED)                                 # ZXing::ZXing
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)          # PkgConfig::RE2
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)      # PkgConfig::GUMBO
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb) # PkgConfig::MARIADB
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)        # PkgConfig::UUID
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)       # PkgConfig::GLFW
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)      # PkgConfig::IMGUI
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)   # PkgConfig::RSVG
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter) # PkgConfig::XLSXWRITER
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)       # PkgConfig::FREEXL
