! How a Fortran application calls fourstream: one rainy column over the ocean, seen by a
! radiometer looking down at 53 degrees, at three frequencies.
!
! Build (after `cmake --preset release && cmake --build --preset release`):
!   gfortran fortran_client.f90 -o fortran_client \
!     -Wl,--start-group build/release/libfourstream.a build/release/libfourstream_companions.a \
!     -Wl,--end-group -llapack -lblas -lstdc++
! or, in CMake: target_link_libraries(app PRIVATE fourstream::full).
!
! Every argument is passed by reference; character arguments carry their hidden lengths as
! gfortran passes them. Units follow the reference companion routines: pressure hPa,
! temperature K, water-vapour density g/m3, height m (level 1 at the top), contents g/m3.
program fortran_client
  implicit none
  integer, parameter :: n = 5                      ! layers; n + 1 levels
  real :: plev(n + 1), tlev(n + 1), hlev(n + 1), zlev(n + 1)
  real :: hyd1(n), hyd2(n), hyd3(n), hyd4(n), hyd5(n), hyd6(n), hyd7(n), hyd8(n)
  real :: work(95 * n)                             ! the work area: 95 floats per layer
  real :: tb(2), lwp, iwp, freq, mu, tsfc, salinity, wind
  real, parameter :: freqs(3) = (/ 18.7, 36.5, 89.0 /)
  integer :: k, lout, ipol, isfc, dbsel, drpopt, dbase
  character(len=1) :: spec2, spec4, reflkind
  character(len=2) :: mixrule

  ! Levels from 300 hPa down to the surface.
  plev = (/ 300.0, 500.0, 700.0, 850.0, 950.0, 1013.0 /)
  tlev = (/ 229.0, 253.0, 268.0, 278.0, 284.0, 288.0 /)
  hlev = (/ 0.3, 1.5, 4.0, 7.0, 9.5, 11.0 /)
  zlev = (/ 9160.0, 5570.0, 3010.0, 1460.0, 540.0, 0.0 /)
  ! Per layer: cloud liquid, snow, rain, graupel, cloud ice (g/m3), the layer temperature
  ! (K, for the snow distribution), rain intercept (0: Marshall-Palmer), graupel density.
  hyd1 = (/ 0.0, 0.0, 0.3, 0.2, 0.0 /)
  hyd2 = (/ 0.1, 0.4, 0.2, 0.0, 0.0 /)
  hyd3 = (/ 0.0, 0.0, 0.1, 0.5, 0.6 /)
  hyd4 = (/ 0.0, 0.2, 0.1, 0.0, 0.0 /)
  hyd5 = (/ 0.05, 0.02, 0.0, 0.0, 0.0 /)
  hyd6 = 0.5 * (tlev(1:n) + tlev(2:n + 1))
  hyd7 = 0.0
  hyd8 = 0.4
  spec2 = 'F'          ! snow: Field et al. 2005 intercept
  spec4 = 'H'          ! cloud ice: first coefficient pair of the gamma distribution
  dbsel = 1            ! snowflake aggregates of the reference database
  drpopt = 0
  dbase = 0
  mixrule = 'MG'       ! Maxwell Garnett for low-density frozen particles
  reflkind = 'F'       ! specular surface

  isfc = 0             ! ocean
  tsfc = 288.0
  salinity = 35.0
  wind = 7.0
  lout = 1             ! the top of the atmosphere ...
  mu = cos(53.0 * 3.14159265 / 180.0)   ! ... seen from above (mu > 0)
  ipol = 0             ! both polarisations

  write (*, '(a)') '  freq GHz    TB_V K    TB_H K'
  do k = 1, size(freqs)
    freq = freqs(k)
    call mwstrm4(freq, n, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8, &
                 plev, tlev, hlev, zlev, tsfc, isfc, salinity, wind, spec2, dbsel, spec4, &
                 dbsel, drpopt, mixrule, tb, lwp, iwp, work, reflkind, dbase)
    write (*, '(f10.2, 2f10.2)') freq, tb(1), tb(2)
  end do
  write (*, '(a, f8.1, a, f8.1, a)') ' liquid water path ', lwp, ' g/m2, frozen ', iwp, ' g/m2'
end program fortran_client
