#!/usr/bin/python3
# Writes zvshared/certificates/aruco/dictionary4x4.inc: the 1000 markers of OpenCV's 4x4 dictionary
# as C++ string literals of 16 characters, "1" a light inner module, row by row. Run once by hand
# (needs Debian's python3-opencv); the build only reads the committed file.
import os
import cv2

aruco = cv2.aruco
dictionary = aruco.getPredefinedDictionary(aruco.DICT_4X4_1000)
draw = getattr(aruco, "generateImageMarker", None) or aruco.drawMarker
lines = []
for marker_id in range(1000):
    img = draw(dictionary, marker_id, 6)  # one pixel per module, border included
    bits = "".join("1" if img[1 + r][1 + c] > 127 else "0" for r in range(4) for c in range(4))
    lines.append('"%s",\n' % bits)
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zvshared", "certificates", "aruco",
                   "dictionary4x4.inc")
with open(out, "w") as f:
    f.write("// Made by scripts/aruco-dictionary.py from OpenCV's 4x4 dictionary of 1000 markers.\n")
    f.writelines(lines)
