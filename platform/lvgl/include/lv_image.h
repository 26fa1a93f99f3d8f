/* Images, image decoders and the canvas (declared as they are built). */
#pragma once
