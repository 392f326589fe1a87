# Two areas, `high` declaring `low`, and the public headers. src/low/Low.cpp reaches up into `high`.
set(VERNALO_CHECK_ROOTS "include;src")
set(VERNALO_CHECK_UNITS "public;low;high")
set(VERNALO_CHECK_DIR_public "include/vernalo")
set(VERNALO_CHECK_SEES_public "public")
set(VERNALO_CHECK_DIR_low "src/low")
set(VERNALO_CHECK_SEES_low "low;public")
set(VERNALO_CHECK_DIR_high "src/high")
set(VERNALO_CHECK_SEES_high "high;low;public")
