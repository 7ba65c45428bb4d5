"""python3 -m zyntrax: the zyntrax-tree command."""

import sys

from .tree import main

sys.exit(main())
