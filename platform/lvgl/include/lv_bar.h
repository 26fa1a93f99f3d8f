/* The bar widget (declared as it is built). */
#pragma once
