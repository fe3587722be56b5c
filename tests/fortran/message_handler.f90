! message_handler.f90 - a Fortran program that takes the library's messages
! through mrvSetMessageHandler.  Each message arrives as one C text, which
! the handler writes on a line of its own behind "handled: " and counts in
! the integer that the user pointer points to.  With the handler removed,
! the library prints on standard output again.
!
! Usage: message_handler
! Exit status 0 when every call returned what it should.
module message_sink
  use, intrinsic :: iso_c_binding
  implicit none

  interface
    subroutine mrv_set_message_handler(handler, user) bind(C, name='mrvSetMessageHandler')
      import :: c_funptr, c_ptr
      type(c_funptr), value :: handler
      type(c_ptr), value :: user
    end subroutine mrv_set_message_handler
    function c_strlen(text) bind(C, name='strlen') result(n)
      import :: c_ptr, c_size_t
      type(c_ptr), value :: text
      integer(c_size_t) :: n
    end function c_strlen
  end interface

contains

  subroutine show_message(text, user) bind(C)
    type(c_ptr), value :: text, user
    character(kind=c_char), pointer :: chars(:)
    integer(c_int), pointer :: count
    character(len=:), allocatable :: line
    integer :: n, i

    n = int(c_strlen(text))
    call c_f_pointer(text, chars, [n])
    allocate (character(len=n) :: line)
    do i = 1, n
      line(i:i) = chars(i)
    end do
    call c_f_pointer(user, count)
    count = count + 1
    write (*, '(a)') 'handled: '//line
  end subroutine show_message

end module message_sink

program message_handler
  use, intrinsic :: iso_c_binding
  use message_sink
  implicit none

  interface
    integer function mrvcreate(name, numtimes, numvars, nr, nc, nl, varname, &
                               times, dates, compressmode, projection, &
                               proj_args, vertical, vert_args)
      character(len=*), intent(in) :: name
      integer, intent(in) :: numtimes, numvars, nr, nc, nl(*)
      character(len=*), intent(in) :: varname(*)
      integer, intent(in) :: times(*), dates(*), compressmode, projection
      real, intent(in) :: proj_args(*)
      integer, intent(in) :: vertical
      real, intent(in) :: vert_args(*)
    end function mrvcreate
    integer function mrvclose()
    end function mrvclose
  end interface

  integer(c_int), target :: calls = 0
  character(len=10) :: names(1) = ['T         ']
  integer :: nl(1) = [1], times(1) = [0], dates(1) = [0]
  real :: projargs(100) = 0.0, vertargs(101) = 0.0
  integer :: failures = 0

  call mrv_set_message_handler(c_funloc(show_message), c_loc(calls))
  ! No time steps: refused before anything is made.
  if (mrvcreate('never.mrv', 0, 1, 2, 2, nl, names, times, dates, 1, 1, &
                projargs, 1, vertargs) /= 0) failures = failures + 1
  if (mrvclose() /= 0) failures = failures + 1
  write (*, '(a, i0)') 'calls: ', calls
  flush (6)

  call mrv_set_message_handler(c_null_funptr, c_null_ptr)
  if (mrvclose() /= 0) failures = failures + 1
  if (failures /= 0) stop 1
end program message_handler
