/* Fonts loaded from files and the built-in fonts (declared as they are built). */
#pragma once
