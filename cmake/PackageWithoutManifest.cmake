# CPack runs this after installing into its staging folder and before it builds the package.
# The package's files belong to the package manager, so the package holds no install manifest:
# without one, the uninstaller asks the package manager to remove the package.
file(REMOVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_MIREL_MANIFEST}")
