"""Corvane: a small progressive Monte-Carlo path tracer.

The compiled module is corvane._core; everything it defines is here.
"""
from . import _core

# Every name the module defines, the test build's hooks included.
globals().update({name: value for name, value in vars(_core).items() if not name.startswith("__")})
__doc__ = _core.__doc__
__version__ = _core.__version__
del _core
