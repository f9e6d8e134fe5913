# The icon's picture, the same for Linux and Windows: a square of the title
# fire, below the middle of the title (x 100..221, y 76..197), in the frame
# 34.3 s into the show, when the fire has grown to its full height.
set(PM_ICON_TIME_MS 34300)
math(EXPR PM_ICON_FRAME "${PM_ICON_TIME_MS} * 70 / 1000")  # 70 frames a second
set(PM_ICON_SQUARE 100 76 122)
